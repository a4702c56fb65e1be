#include "RealTimeBroker.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace platform {

namespace {

constexpr auto kDeadline = std::chrono::seconds(2);  // for the whole conversation, however busy the machine
constexpr std::size_t kLongestReply = 1 << 16;        // bytes: anything longer is not the broker's

using Clock = std::chrono::steady_clock;

// A message as it goes on the wire: little-endian, each value aligned from the first byte.
class Wire {
public:
  void Pad(std::size_t to) { bytes_.resize((bytes_.size() + to - 1) / to * to, '\0'); }
  void Byte(uint8_t v) { bytes_.push_back(static_cast<char>(v)); }
  void U32(uint32_t v) {
    Pad(4);
    for (int i = 0; i < 4; ++i) Byte(static_cast<uint8_t>(v >> (8 * i)));
  }
  void U64(uint64_t v) {
    Pad(8);
    for (int i = 0; i < 8; ++i) Byte(static_cast<uint8_t>(v >> (8 * i)));
  }
  void String(std::string_view s) {
    U32(static_cast<uint32_t>(s.size()));
    bytes_.append(s);
    Byte(0);
  }
  void Signature(std::string_view s) {
    Byte(static_cast<uint8_t>(s.size()));
    bytes_.append(s);
    Byte(0);
  }
  void Append(std::string_view raw) { bytes_.append(raw); }
  void SetU32(std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
  }
  std::size_t Size() const { return bytes_.size(); }
  const std::string &Bytes() const { return bytes_; }

private:
  std::string bytes_;
};

struct Call {
  std::string_view destination, path, interface, member, signature;
  std::string body;
};

std::string Marshal(const Call &call, uint32_t serial) {
  enum : uint8_t { kPath = 1, kInterface = 2, kMember = 3, kDestination = 6, kSignature = 8 };
  Wire m;
  m.Append("l");  // little-endian
  m.Byte(1);      // a method call
  m.Byte(0);      // no flags
  m.Byte(1);      // the protocol's version
  m.U32(static_cast<uint32_t>(call.body.size()));
  m.U32(serial);
  m.U32(0);  // the fields' length, once they are written
  const std::size_t fields = m.Size();
  const auto field = [&](uint8_t code, std::string_view type, std::string_view value) {
    m.Pad(8);
    m.Byte(code);
    m.Signature(type);
    if (type == "g")
      m.Signature(value);
    else
      m.String(value);
  };
  field(kPath, "o", call.path);
  field(kInterface, "s", call.interface);
  field(kMember, "s", call.member);
  field(kDestination, "s", call.destination);
  if (!call.signature.empty()) field(kSignature, "g", call.signature);
  m.SetU32(fields - 4, static_cast<uint32_t>(m.Size() - fields));
  m.Pad(8);
  m.Append(call.body);
  return m.Bytes();
}

// What a reply says: its kind, the call it answers and, for an error, its name and text.
struct Reply {
  uint8_t type = 0;
  uint32_t replyTo = 0;
  std::string error, text;
};

// A received message read field by field; nullopt where it does not hold together.
class Parser {
public:
  Parser(std::string_view bytes, bool little) : bytes_(bytes), little_(little) {}
  bool Align(std::size_t to) {
    at_ = (at_ + to - 1) / to * to;
    return at_ <= bytes_.size();
  }
  std::optional<uint8_t> Byte() {
    if (at_ + 1 > bytes_.size()) return std::nullopt;
    return static_cast<uint8_t>(bytes_[at_++]);
  }
  std::optional<uint32_t> U32() {
    if (!Align(4) || at_ + 4 > bytes_.size()) return std::nullopt;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{static_cast<uint8_t>(bytes_[at_ + static_cast<std::size_t>(little_ ? i : 3 - i)])} << (8 * i);
    at_ += 4;
    return v;
  }
  std::optional<std::string_view> Text(std::size_t length) {
    if (at_ + length + 1 > bytes_.size()) return std::nullopt;
    const std::string_view text = bytes_.substr(at_, length);
    at_ += length + 1;  // and its terminating zero
    return text;
  }
  std::optional<std::string_view> String() {
    const auto length = U32();
    return length ? Text(*length) : std::nullopt;
  }
  std::optional<std::string_view> Signature() {
    const auto length = Byte();
    return length ? Text(*length) : std::nullopt;
  }
  std::size_t At() const { return at_; }
  void Seek(std::size_t at) { at_ = at; }

private:
  std::string_view bytes_;
  bool little_;
  std::size_t at_ = 0;
};

std::optional<Reply> Parse(std::string_view message, std::size_t fieldsEnd) {
  enum : uint8_t { kErrorName = 4, kReplySerial = 5, kSignature = 8 };
  Parser p(message, message[0] == 'l');
  Reply reply;
  reply.type = static_cast<uint8_t>(message[1]);
  std::string_view signature;
  p.Seek(16);
  while (p.Align(8) && p.At() < fieldsEnd) {
    const auto code = p.Byte();
    const auto type = p.Signature();
    if (!code || !type) return std::nullopt;
    if (*type == "u") {
      const auto v = p.U32();
      if (!v) return std::nullopt;
      if (*code == kReplySerial) reply.replyTo = *v;
    } else if (*type == "s" || *type == "o" || *type == "g") {
      const auto v = *type == "g" ? p.Signature() : p.String();
      if (!v) return std::nullopt;
      if (*code == kErrorName) reply.error = *v;
      if (*code == kSignature) signature = *v;
    } else {
      return std::nullopt;  // no field the bus sends is of another type
    }
  }
  p.Seek(fieldsEnd);
  if (p.Align(8) && signature.starts_with('s'))
    if (const auto text = p.String()) reply.text = *text;
  return reply;
}

// A connection to the bus that gives up at its deadline.
class Connection {
public:
  explicit Connection(Clock::time_point deadline) : deadline_(deadline) {}
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  // Empty when connected, else why not.
  std::string Connect(const sockaddr_un &address, socklen_t length) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) return std::strerror(errno);
    if (::connect(fd_, reinterpret_cast<const sockaddr *>(&address), length) == 0) return {};
    if (errno != EAGAIN && errno != EINPROGRESS) return std::strerror(errno);
    if (!Wait(POLLOUT)) return "the bus did not answer";
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size);
    return error == 0 ? std::string() : std::strerror(error);
  }
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(sent));
      } else if (sent < 0 && errno == EINTR) {
        continue;
      } else if (sent < 0 && errno == EAGAIN) {
        if (!Wait(POLLOUT)) return false;
      } else {
        return false;
      }
    }
    return true;
  }
  bool Receive(char *into, std::size_t bytes) {
    while (bytes > 0) {
      const ssize_t got = ::recv(fd_, into, bytes, 0);
      if (got > 0) {
        into += got;
        bytes -= static_cast<std::size_t>(got);
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else if (got < 0 && errno == EAGAIN) {
        if (!Wait(POLLIN)) return Failed("no answer in time");
      } else {
        return Failed("the system bus hung up");
      }
    }
    return true;
  }
  // A line of the authentication, without its "\r\n".
  std::optional<std::string> Line() {
    std::string line;
    for (char c = 0; line.size() < 512;) {
      if (!Receive(&c, 1)) return std::nullopt;
      line.push_back(c);
      if (line.ends_with("\r\n")) return line.substr(0, line.size() - 2);
    }
    return std::nullopt;
  }
  // The next message, whole; nullopt where the bus sent none in time or a malformed one
  // (Why() says which).
  std::optional<Reply> Next() {
    char fixed[16];
    if (!Receive(fixed, sizeof fixed)) return std::nullopt;
    if (fixed[0] != 'l' && fixed[0] != 'B') return NotDBus();
    Parser p(std::string_view(fixed, sizeof fixed), fixed[0] == 'l');
    p.Seek(4);
    const uint32_t body = *p.U32();
    p.Seek(12);
    const uint32_t fields = *p.U32();
    const std::size_t fieldsEnd = 16 + std::size_t{fields}, total = (fieldsEnd + 7) / 8 * 8 + body;
    if (fields > kLongestReply || body > kLongestReply) return NotDBus();
    std::string message(fixed, sizeof fixed);
    message.resize(total);
    if (!Receive(message.data() + sizeof fixed, total - sizeof fixed)) return std::nullopt;
    const std::optional<Reply> reply = Parse(message, fieldsEnd);
    return reply ? reply : NotDBus();
  }
  const std::string &Why() const { return why_; }

private:
  bool Failed(const char *why) {
    why_ = why;
    return false;
  }
  std::optional<Reply> NotDBus() {
    why_ = "an answer that is not D-Bus";
    return std::nullopt;
  }

  bool Wait(short events) {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
      if (left <= 0) return false;
      pollfd one{fd_, events, 0};
      const int ready = ::poll(&one, 1, static_cast<int>(left));
      if (ready > 0) return true;
      if (ready == 0 || errno != EINTR) return false;
    }
  }

  int fd_ = -1;
  Clock::time_point deadline_;
  std::string why_;
};

// The system bus's socket: from the first unix: address in DBUS_SYSTEM_BUS_ADDRESS (its
// path= or abstract=, %-escapes undone), or the usual one; false for none it can use.
bool BusAddress(sockaddr_un &address, socklen_t &length) {
  const char *setting = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  std::string_view all = setting ? setting : "unix:path=/run/dbus/system_bus_socket";
  for (std::string_view one; !all.empty(); all.remove_prefix(std::min(all.size(), one.size() + 1))) {
    one = all.substr(0, all.find(';'));
    if (!one.starts_with("unix:")) continue;
    std::string_view keys = one.substr(5);
    for (std::string_view pair; !keys.empty(); keys.remove_prefix(std::min(keys.size(), pair.size() + 1))) {
      pair = keys.substr(0, keys.find(','));
      const bool abstract = pair.starts_with("abstract="), path = pair.starts_with("path=");
      if (!abstract && !path) continue;
      std::string name = abstract ? std::string(1, '\0') : std::string();
      const std::string_view value = pair.substr(pair.find('=') + 1);
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size()) {
          name.push_back(static_cast<char>(std::strtol(std::string(value.substr(i + 1, 2)).c_str(), nullptr, 16)));
          i += 2;
        } else {
          name.push_back(value[i]);
        }
      }
      if (name.size() >= sizeof address.sun_path) return false;
      address = {};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path, name.data(), name.size());
      length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (abstract ? 0 : 1));
      return true;
    }
  }
  return false;
}

std::string HexOf(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : text) {
    hex.push_back(kDigits[static_cast<uint8_t>(c) >> 4]);
    hex.push_back(kDigits[static_cast<uint8_t>(c) & 15]);
  }
  return hex;
}

} // namespace

std::string AskTheBroker(pid_t thread, int priority) {
  sockaddr_un address{};
  socklen_t length = 0;
  if (!BusAddress(address, length)) return "no real-time broker (no system bus address it can use)";
  Connection bus(Clock::now() + kDeadline);
  if (const std::string why = bus.Connect(address, length); !why.empty()) return "no real-time broker (the system bus: " + why + ")";
  // Who we are is what the socket says (EXTERNAL), as the bus checks it.
  const std::string hello = std::string(1, '\0') + "AUTH EXTERNAL " + HexOf(std::to_string(::getuid())) + "\r\n";
  if (!bus.Send(hello)) return "no real-time broker (the system bus did not listen)";
  const auto answer = bus.Line();
  if (!answer || !answer->starts_with("OK ")) return "no real-time broker (the system bus did not let us in)";
  Wire arguments;
  arguments.U64(static_cast<uint64_t>(thread));
  arguments.U32(static_cast<uint32_t>(priority));
  constexpr uint32_t kAsked = 2;
  const std::string calls = Marshal({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello", "", {}}, 1) +
                            Marshal({"org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1", "org.freedesktop.RealtimeKit1",
                                     "MakeThreadRealtime", "tu", arguments.Bytes()},
                                    kAsked);
  if (!bus.Send("BEGIN\r\n" + calls)) return "no real-time broker (the system bus did not listen)";
  // The bus's own messages (our name, its signal that we have it) come first.
  for (int skipped = 0; skipped < 16; ++skipped) {
    const std::optional<Reply> reply = bus.Next();
    if (!reply) return "no real-time broker (" + bus.Why() + ")";
    if (reply->replyTo != kAsked) continue;
    if (reply->type == 2) return {};  // a method's return: done
    const std::string said = reply->error + (reply->text.empty() ? "" : ": " + reply->text);
    return reply->error == "org.freedesktop.DBus.Error.ServiceUnknown" ? "no real-time broker (" + said + ")" : "the real-time broker refused (" + said + ")";
  }
  return "no real-time broker (no answer among the bus's messages)";
}

} // namespace platform
