#include "line/websocket_codec.h"

#include <wslay/wslay.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

namespace brenvix {
namespace {

// A server's close frame with status 1002, protocol error.
constexpr char kProtocolErrorClose[] = {'\x88', '\x02', '\x03', '\xea'};

// wslay reads and writes through callbacks; here they work on the bytes of one Decode or Encode
// call, so the codec does no I/O of its own, as the telnet codec does none.
class WebSocketCodec final : public LineCodec {
 public:
  WebSocketCodec() {
    static const wslay_event_callbacks kCallbacks = {&WebSocketCodec::OnRecv,
                                                     &WebSocketCodec::OnSend,
                                                     nullptr,
                                                     &WebSocketCodec::OnFrameStart,
                                                     &WebSocketCodec::OnChunk,
                                                     nullptr,
                                                     nullptr};
    if (wslay_event_context_server_init(&context_, &kCallbacks, this) != 0) throw std::bad_alloc();
    // Keys go on as they arrive, frame by frame, so what one read brings is one burst and no
    // message is held whole; each frame's length is checked against the limit instead.
    wslay_event_config_set_no_buffering(context_, 1);
    wslay_event_config_set_max_recv_msg_length(context_, kWebSocketMessageLimit);
  }
  ~WebSocketCodec() override { wslay_event_context_free(context_); }
  WebSocketCodec(const WebSocketCodec&) = delete;
  WebSocketCodec& operator=(const WebSocketCodec&) = delete;

  void Decode(const char* bytes, size_t size, std::string& data, std::string& reply) override {
    if (!wslay_event_get_read_enabled(context_)) return;
    input_ = bytes;
    inputLeft_ = size;
    data_ = &data;
    const int received = wslay_event_recv(context_);
    data_ = nullptr;
    if (received != 0) {
      // A fault wslay gives up on (a length no frame may have, 2^63 and over) leaves only a
      // bare close queued; the caller hears it as the protocol error it is, and nothing after.
      wslay_event_shutdown_read(context_);
      wslay_event_shutdown_write(context_);
      reply += std::string(kProtocolErrorClose, sizeof kProtocolErrorClose);
      return;
    }
    Flush(reply);
  }

  void Encode(const char* bytes, size_t size, std::string& wire) override {
    if (size == 0 || !wslay_event_get_write_enabled(context_)) return;
    wslay_event_msg message{WSLAY_BINARY_FRAME, reinterpret_cast<const uint8_t*>(bytes), size};
    if (wslay_event_queue_msg(context_, &message) == 0) Flush(wire);
  }

  bool CallerLeft() const override { return !wslay_event_get_read_enabled(context_); }

  void Goodbye(std::string& wire) override {
    if (!wslay_event_get_close_sent(context_)) {
      wslay_event_queue_close(context_, WSLAY_CODE_NORMAL_CLOSURE, nullptr, 0);
    }
    Flush(wire);
  }

 private:
  static WebSocketCodec& Of(void* user) { return *static_cast<WebSocketCodec*>(user); }

  static ssize_t OnRecv(wslay_event_context_ptr context, uint8_t* buffer, size_t length, int,
                        void* user) {
    WebSocketCodec& codec = Of(user);
    if (codec.inputLeft_ == 0) {
      wslay_event_set_error(context, WSLAY_ERR_WOULDBLOCK);
      return -1;
    }
    const size_t n = length < codec.inputLeft_ ? length : codec.inputLeft_;
    std::memcpy(buffer, codec.input_, n);
    codec.input_ += n;
    codec.inputLeft_ -= n;
    return static_cast<ssize_t>(n);
  }

  static ssize_t OnSend(wslay_event_context_ptr context, const uint8_t* bytes, size_t length, int,
                        void* user) {
    WebSocketCodec& codec = Of(user);
    if (codec.output_ == nullptr) {
      wslay_event_set_error(context, WSLAY_ERR_WOULDBLOCK);
      return -1;
    }
    codec.output_->append(reinterpret_cast<const char*>(bytes), length);
    return static_cast<ssize_t>(length);
  }

  static void OnFrameStart(wslay_event_context_ptr context,
                           const wslay_event_on_frame_recv_start_arg* frame, void* user) {
    WebSocketCodec& codec = Of(user);
    const bool data = frame->opcode == WSLAY_TEXT_FRAME || frame->opcode == WSLAY_BINARY_FRAME ||
                      frame->opcode == WSLAY_CONTINUATION_FRAME;
    codec.inData_ = data;
    if (!data) return;
    // A message of many fragments is counted whole: one that never ends is closed as too big.
    if (frame->opcode != WSLAY_CONTINUATION_FRAME) codec.messageBytes_ = codec.messageFrames_ = 0;
    codec.messageBytes_ += frame->payload_length;
    ++codec.messageFrames_;
    if (codec.messageBytes_ > kWebSocketMessageLimit ||
        codec.messageFrames_ > kWebSocketFragmentLimit) {
      wslay_event_queue_close(context, WSLAY_CODE_MESSAGE_TOO_BIG, nullptr, 0);
      wslay_event_shutdown_read(context);
      codec.inData_ = false;
    }
  }

  static void OnChunk(wslay_event_context_ptr, const wslay_event_on_frame_recv_chunk_arg* chunk,
                      void* user) {
    WebSocketCodec& codec = Of(user);
    if (codec.inData_ && codec.data_ != nullptr) {
      codec.data_->append(reinterpret_cast<const char*>(chunk->data), chunk->data_length);
    }
  }

  // Everything wslay has queued (pongs, the close reply, the program's frames) onto the wire.
  void Flush(std::string& wire) {
    output_ = &wire;
    if (wslay_event_send(context_) != 0) wslay_event_shutdown_write(context_);
    output_ = nullptr;
  }

  wslay_event_context_ptr context_ = nullptr;
  const char* input_ = nullptr;
  size_t inputLeft_ = 0;
  std::string* data_ = nullptr;
  std::string* output_ = nullptr;
  bool inData_ = false;
  uint64_t messageBytes_ = 0;
  uint64_t messageFrames_ = 0;
};

}  // namespace

std::unique_ptr<LineCodec> MakeWebSocketCodec() { return std::make_unique<WebSocketCodec>(); }

}  // namespace brenvix
