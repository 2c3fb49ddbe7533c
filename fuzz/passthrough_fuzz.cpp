// The pass-through's classification as hostile input: requests of a fuzzed direction and length go
// through ExecATAPICMD to a platform seam whose SG_IO answer (status, masked status, host and
// driver status, residual, sense bytes and the count of them, data, a failed ioctl) comes from the
// input.
//
// Invariant, beyond the sanitizers: the result is 0 or -1, and -1 whenever the ioctl failed; the
// bytes that arrived never exceed the request; the sense
// length kept is at most the buffer's; sense bytes the drive did not write read as 0 and so
// never reach the recorded sense triple; a failed ioctl leaves the recorded triple alone.
#include <scsi/sg.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "drive/passthrough.h"
#include "fuzz/harness.h"
#include "platform/platform.h"

namespace ternavox::fuzz {
namespace {

// A platform whose every SG_IO answer is read from the input.
class FuzzedOs final : public platform::Os {
 public:
  explicit FuzzedOs(Input& in) : in_(in) {}
  int Open(const char*, int) override { return 3; }
  int Close(int) override { return 0; }
  int Ioctl(int, unsigned long request, void* arg) override {
    if (request != SG_IO) {
      errno = EINVAL;
      return -1;
    }
    auto* io = static_cast<sg_io_hdr_t*>(arg);
    const uint8_t shape = in_.Byte();
    ioctlFailed = (shape & 0x01) != 0;
    if (ioctlFailed) {
      errno = (shape & 0x02) ? ENODEV : EIO;
      return -1;
    }
    io->status = in_.Byte();
    io->masked_status = (shape & 0x04) ? in_.Byte() : static_cast<unsigned char>(io->status >> 1);
    io->host_status = (shape & 0x08) ? in_.Byte() : 0;
    io->driver_status = (shape & 0x10) ? in_.Byte() : 0;
    io->resid = (shape & 0x20) ? static_cast<int>(in_.Be32()) : 0;
    io->sb_len_wr = in_.Byte();
    const std::size_t senseBytes = in_.Byte() % (io->mx_sb_len + 1u);
    if (io->sbp != nullptr) in_.Bytes(io->sbp, senseBytes);
    if (io->dxfer_direction == SG_DXFER_FROM_DEV && io->dxferp != nullptr) {
      const std::size_t n = std::min<std::size_t>(in_.Byte(), io->dxfer_len);
      in_.Bytes(static_cast<uint8_t*>(io->dxferp), n);
    }
    return 0;
  }
  void SleepMicroseconds(unsigned long) override {}
  unsigned long long NowMicroseconds() override { return 0; }
  unsigned RealUserId() override { return 0; }
  int ReadKey() override { return EOF; }
  bool ReadLine(char*, std::size_t) override { return false; }
  int LockDrive(int, int, int, int, int*) override { return 0; }
  void UnlockDrive(int) override {}

  bool ioctlFailed = false;

 private:
  Input& in_;
};

}  // namespace
}  // namespace ternavox::fuzz

using namespace ternavox;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  fuzz::FuzzedOs os(in);
  platform::Bind(&os);
  ResetDriveState();
  // Earlier requests leave sense bytes behind: none of them may pass for this request's.
  std::memset(gSenseBuf, 0xEE, sizeof gSenseBuf);
  FILE* savedOut = stdout;
  FILE* savedErr = stderr;
  static FILE* sink = std::fopen("/dev/null", "w");
  stdout = sink;
  stderr = sink;
  while (!in.Done()) {
    const uint8_t how = in.Byte();
    const int direction = (how & 0x01) ? kDataIn : kDataOut;
    const bool withData = (how & 0x02) != 0;
    const unsigned length = withData ? in.Be16() % (kBufferSize + 1) : 0;
    unsigned char cdb[kCdbLength] = {static_cast<unsigned char>(how >> 2)};
    unsigned char* buffer = withData ? (direction == kDataIn ? gRBuf : gWBuf) : nullptr;
    unsigned char before[3];
    std::memcpy(before, gSenseKey, sizeof before);
    const int result = ExecATAPICMD(gsg_fd, direction, cdb, buffer, length);

    fuzz::Check(result == 0 || result == -1, "result other than 0 and -1");
    fuzz::Check(ReceivedLength() <= length, "more bytes arrived than were asked for");
    fuzz::Check(gSenseLength >= 0 && gSenseLength <= kSenseLength, "sense length out of range");
    if (os.ioctlFailed) {
      fuzz::Check(result == -1, "a failed ioctl reported as success");
      fuzz::Check(ReceivedLength() == 0, "a failed ioctl brought bytes");
      fuzz::Check(std::memcmp(before, gSenseKey, sizeof before) == 0,
                  "a failed ioctl changed the recorded sense");
      continue;
    }
    for (int i = gSenseLength; i < kSenseLength; ++i) {
      fuzz::Check(gSenseBuf[i] == 0, "a sense byte the drive did not write is kept");
    }
    if (result == 0) continue;
    fuzz::Check(gSenseKey[0] == (gSenseBuf[2] & 0x0F) && gSenseKey[1] == gSenseBuf[12] &&
                    gSenseKey[2] == gSenseBuf[13],
                "recorded sense is not the drive's");
  }
  stdout = savedOut;
  stderr = savedErr;
  platform::Bind(nullptr);
  return 0;
}
