// Whatever a peer on the Discord socket answers to the handshake: header, length, payload.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "discord_rpc.h"

namespace {

class Replay final : public hinto::platform::IpcConnection {
 public:
  Replay(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}
  void set_deadline(hinto::platform::Deadline) override {}
  std::optional<std::string> write_all(std::span<const std::byte>) override { return std::nullopt; }
  // A read is all or nothing: with 10 bytes left, a read of 8 leaves 2, and a following read of 4
  // fails without using them up.
  std::optional<std::string> read_exact(std::span<std::byte> out) override {
    if (out.size() > left_) return std::string("connection closed");
    std::memcpy(out.data(), data_, out.size());
    data_ += out.size();
    left_ -= out.size();
    return std::nullopt;
  }

 private:
  // Borrowed from the fuzzer's buffer, which stays valid until LLVMFuzzerTestOneInput returns; the
  // rpc object there is a local and ends sooner.
  const std::uint8_t* data_;
  std::size_t left_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Each call of this factory starts a new Replay at the first input byte, so a second connection
  // would see the same answers again.
  hinto::discord::DiscordRpc rpc(
      [data, size](std::string&) -> std::unique_ptr<hinto::platform::IpcConnection> {
        return std::make_unique<Replay>(data, size);
      },
      1);
  if (rpc.init("1234567890123456789").ok()) (void)rpc.set(std::string("d"), std::nullopt);
  return 0;
}
