#include "line/telnet_codec.h"

#include <libtelnet.h>

#include <utility>

namespace brenvix {
namespace {

class RawCodec final : public LineCodec {
 public:
  void Decode(const char* bytes, size_t size, std::string& data, std::string&) override {
    data.append(bytes, size);
  }
  void Encode(const char* bytes, size_t size, std::string& wire) override {
    wire.append(bytes, size);
  }
};

// What we do and let the client do; libtelnet refuses everything else. TERMINAL-TYPE is not
// among them: it is asked for (DO) where the caller's character set is to be found out, and a
// client's WILL that answers our DO is taken without the table; offered unasked it is refused.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

// What reaches libtelnet is kept to well-formed sequences, for two faults of its own: it starts
// inflating everything a peer sends after the peer's own SB COMPRESS or COMPRESS2, though we never
// agreed to either, and it reads an IAC followed by anything but SE or IAC inside a subnegotiation
// differently depending on where the reads were cut. Compression subnegotiations are dropped, and
// such a stray IAC closes its subnegotiation (IAC SE) before it is read as the command it starts.
// A subnegotiation is also closed once it grows past kSbLimit and the rest of it is dropped:
// libtelnet's own buffer is 16 KB, and what overflows it would be read as data, the caller's keys.
class SequenceFilter {
 public:
  std::string Filter(const char* bytes, size_t size) {
    std::string out;
    for (size_t i = 0; i < size; ++i) Step(static_cast<unsigned char>(bytes[i]), out);
    return out;
  }

 private:
  enum class State { kData, kIac, kOption, kSbOption, kSb, kSbIac, kDroppedSb, kDroppedSbIac };
  static constexpr unsigned char kCompress = 85;  // MCCP version 1
  static constexpr size_t kSbLimit = 4096;

  static void Put(std::string& out, unsigned char a) { out += static_cast<char>(a); }
  static void Put(std::string& out, unsigned char a, unsigned char b) {
    Put(out, a);
    Put(out, b);
  }

  void Step(unsigned char byte, std::string& out) {
    switch (state_) {
      case State::kData:
        if (byte == TELNET_IAC) {
          state_ = State::kIac;
        } else {
          Put(out, byte);
        }
        break;
      case State::kIac:
        AfterIac(byte, out);
        break;
      case State::kOption:  // the option byte of WILL/WONT/DO/DONT, whatever it is
        Put(out, byte);
        state_ = State::kData;
        break;
      case State::kSbOption:
        if (byte == kCompress || byte == TELNET_TELOPT_COMPRESS2) {
          state_ = State::kDroppedSb;
        } else {
          Put(out, TELNET_IAC, TELNET_SB);
          Put(out, byte);
          sbLength_ = 0;
          state_ = State::kSb;
        }
        break;
      case State::kSb:
        if (byte == TELNET_IAC) {
          state_ = State::kSbIac;
        } else {
          PutSb(out, byte);
        }
        break;
      case State::kSbIac:
        if (byte == TELNET_IAC) {
          PutSb(out, TELNET_IAC);
          if (state_ == State::kSbIac) state_ = State::kSb;
        } else {
          Put(out, TELNET_IAC, TELNET_SE);
          if (byte == TELNET_SE) {
            state_ = State::kData;
          } else {
            AfterIac(byte, out);
          }
        }
        break;
      case State::kDroppedSb:
        if (byte == TELNET_IAC) state_ = State::kDroppedSbIac;
        break;
      case State::kDroppedSbIac:
        if (byte == TELNET_SE) {
          state_ = State::kData;
        } else if (byte == TELNET_IAC) {
          state_ = State::kDroppedSb;
        } else {
          AfterIac(byte, out);
        }
        break;
    }
  }

  // One byte of a subnegotiation's body (an IAC is sent doubled); past the limit the
  // subnegotiation is closed for libtelnet and the rest of it is dropped.
  void PutSb(std::string& out, unsigned char byte) {
    if (++sbLength_ > kSbLimit) {
      Put(out, TELNET_IAC, TELNET_SE);
      state_ = State::kDroppedSb;
      return;
    }
    if (byte == TELNET_IAC) Put(out, TELNET_IAC);
    Put(out, byte);
  }

  // The byte after an IAC: SB opens a subnegotiation whose option decides; anything else passes.
  void AfterIac(unsigned char byte, std::string& out) {
    if (byte == TELNET_SB) {
      state_ = State::kSbOption;
      return;
    }
    Put(out, TELNET_IAC, byte);
    const bool negotiation =
        byte == TELNET_WILL || byte == TELNET_WONT || byte == TELNET_DO || byte == TELNET_DONT;
    state_ = negotiation ? State::kOption : State::kData;
  }

  State state_ = State::kData;
  size_t sbLength_ = 0;
};

class TelnetCodec final : public LineCodec {
 public:
  explicit TelnetCodec(std::function<std::chrono::steady_clock::time_point()> now)
      : telnet_(telnet_init(kOptions, &TelnetCodec::OnEvent, 0, this)), now_(std::move(now)) {}
  ~TelnetCodec() override { telnet_free(telnet_); }
  TelnetCodec(const TelnetCodec&) = delete;
  TelnetCodec& operator=(const TelnetCodec&) = delete;

  std::string Greeting() override {
    std::string wire;
    output_ = &wire;
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
    output_ = nullptr;
    return wire;
  }

  void Decode(const char* bytes, size_t size, std::string& data, std::string& reply) override {
    data_ = &data;
    output_ = &reply;
    const std::string filtered = sequences_.Filter(bytes, size);
    if (terminalType_.asked) NoteTerminalTypeRefusal(filtered);
    telnet_recv(telnet_, filtered.data(), filtered.size());
    data_ = output_ = nullptr;
  }

  void Encode(const char* bytes, size_t size, std::string& wire) override {
    output_ = &wire;
    telnet_send(telnet_, bytes, size);
    output_ = nullptr;
  }

  void AskTerminalType(std::string& wire) override {
    output_ = &wire;
    terminalType_.asked = true;
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_TTYPE);
    output_ = nullptr;
  }
  TerminalTypeAnswer TerminalType() const override { return terminalType_; }

  // libtelnet takes a WONT that answers our DO without telling: the refusal is seen here. One
  // cut between its bytes goes unseen; the caller's terminal then waits out its time instead.
  void NoteTerminalTypeRefusal(const std::string& bytes) {
    for (size_t i = 0; i + 1 < bytes.size(); ++i) {
      if (static_cast<unsigned char>(bytes[i]) != TELNET_IAC) continue;
      const auto command = static_cast<unsigned char>(bytes[i + 1]);
      if (command == TELNET_WONT && i + 2 < bytes.size() &&
          static_cast<unsigned char>(bytes[i + 2]) == TELNET_TELOPT_TTYPE) {
        terminalType_.refused = true;
      }
      ++i;  // the command byte, an escaped IAC included, is never the start of another
    }
  }

 private:
  static void OnEvent(telnet_t*, telnet_event_t* event, void* self) {
    static_cast<TelnetCodec*>(self)->Handle(*event);
  }

  void Handle(const telnet_event_t& event) {
    switch (event.type) {
      case TELNET_EV_DATA:
        if (data_ != nullptr) AddData(event.data.buffer, event.data.size);
        break;
      case TELNET_EV_SEND:
        if (output_ != nullptr) output_->append(event.data.buffer, event.data.size);
        break;
      case TELNET_EV_WILL:
        // Asked once: a client that cycles through its names on every SEND tells its first.
        if (event.neg.telopt == TELNET_TELOPT_TTYPE && terminalType_.asked && !typeRequested_) {
          typeRequested_ = true;
          telnet_ttype_send(telnet_);
        }
        break;
      case TELNET_EV_TTYPE:
        if (event.ttype.cmd == TELNET_TTYPE_IS && terminalType_.name.empty() &&
            event.ttype.name != nullptr) {
          terminalType_.name = std::string(event.ttype.name).substr(0, kTerminalTypeMax);
          if (terminalType_.name.empty()) terminalType_.refused = true;
        }
        break;
      default:
        // Negotiation, subnegotiation, commands and protocol errors are the line's business;
        // none of them is a key.
        break;
    }
  }

  // Clients end a line with CR NUL or CR LF (or, in binary mode, a bare CR): the program sees
  // one CR either way, and sees it at once, never held back for the byte after it. The pair may
  // be split across two reads; an LF or NUL typed as a key of its own, later, is data.
  void AddData(const char* bytes, size_t size) {
    const auto arrived = now_();
    if (afterCr_ && arrived - crAt_ > kCrPairWindow) afterCr_ = false;
    for (size_t i = 0; i < size; ++i) {
      char c = bytes[i];
      if (afterCr_ && (c == '\0' || c == '\n')) {
        afterCr_ = false;
        continue;
      }
      afterCr_ = c == '\r';
      if (afterCr_) crAt_ = arrived;
      data_->push_back(c);
    }
  }

  telnet_t* telnet_;
  SequenceFilter sequences_;
  std::string* data_ = nullptr;
  std::string* output_ = nullptr;
  std::function<std::chrono::steady_clock::time_point()> now_;
  bool afterCr_ = false;
  std::chrono::steady_clock::time_point crAt_{};
  TerminalTypeAnswer terminalType_;
  bool typeRequested_ = false;
  static constexpr size_t kTerminalTypeMax = 64;  // for the log; names are short
};

}  // namespace

std::unique_ptr<LineCodec> MakeRawCodec() { return std::make_unique<RawCodec>(); }
std::unique_ptr<LineCodec> MakeTelnetCodec(
    std::function<std::chrono::steady_clock::time_point()> now) {
  return std::make_unique<TelnetCodec>(std::move(now));
}

}  // namespace brenvix
