#pragma once
// The driver's two modes, each doing what a Com operation does once the port state has chosen it.
// comdriver.cpp dispatches to these; nothing outside serial/ calls them.
#include <cstdint>

#include "hw/ns8250.h"
#include "serial/comdriver.h"

namespace brenvix {

// Direct 8250 mode.
uint16_t DirectOpen(ComDriver& com, int16_t port, uint16_t irqOverride, uint16_t dataBits,
                    uint16_t parity, uint32_t rate, uint16_t flow);
void DirectClose(ComDriver& com);
void DirectFlush(ComDriver& com);
uint16_t DirectCharReady(ComDriver& com);
uint16_t DirectGetChar(ComDriver& com);
uint16_t DirectPutChar(ComDriver& com, uint16_t byte);
uint16_t DirectNoCarrier(ComDriver& com);
// Sets or clears one MCR output (DTR or RTS) on the open port, for now and for after the close.
void DirectSetMcrBit(ComDriver& com, ns8250::Mcr bit, uint16_t on);
uint16_t DirectModemStatus(ComDriver& com);
// Whether a direct open with these arguments would drive another UART or line than the open one.
bool DirectIsOtherPort(const ComDriver& com, int16_t port, uint16_t irqOverride);
// Which of COM1-4 sits at the driven UART's base address; 0 for none of them.
int DirectPortNumber(const ComDriver& com);

// FOSSIL on int 14h.
uint16_t FossilOpen(ComDriver& com, int16_t port, uint16_t& irqWord, uint16_t dataBits,
                    uint16_t parity, uint32_t rate, uint16_t flow);
void FossilClose(ComDriver& com);
void FossilFlush(ComDriver& com);
uint16_t FossilCharReady(ComDriver& com);
uint16_t FossilGetChar(ComDriver& com);
uint16_t FossilPutChar(ComDriver& com, uint16_t byte);
uint16_t FossilNoCarrier(ComDriver& com);
void FossilSetDtr(ComDriver& com, uint16_t on);

// Carrier-watch rules shared by both modes: any mode other than 0 and 2 acts as 1.
inline bool GivesUpWithoutCarrier(const ComDriver& com) { return com.carrierWatch != 0; }
inline bool RaisesOnCarrierLoss(const ComDriver& com) { return com.carrierWatch == 2; }
void RaiseCarrierLost(ComDriver& com);

}  // namespace brenvix
