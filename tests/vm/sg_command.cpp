// Sends one command block to a device node through SG_IO and prints how the drive answered, so the
// VM tests can show what QEMU's drives do with a command independently of the program:
//
//   ternavox_sg_command [--timeout MS] DEVICE none|in=LEN|show=LEN|out=LEN HEXBYTE...
//
// (the request's timeout: 60 s unless given)
// prints one line: "GOOD" (with ", LEN bytes" for data in, followed by the bytes in hexadecimal for
// show=LEN), "CHECK CONDITION KEY/ASC/ASCQ", or the
// other statuses in numbers. Exit status 0 when the request completed (whatever the drive said),
// 1 when the node or the request failed, 2 for a bad command line. Data out are zero bytes.
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr unsigned kTimeoutMs = 60000;
constexpr unsigned char kCheckCondition = 0x02;  // SAM status byte

int Usage() {
  fprintf(stderr,
          "usage: ternavox_sg_command [--timeout MS] DEVICE none|in=LEN|show=LEN|out=LEN "
          "HEXBYTE...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned timeoutMs = kTimeoutMs;
  if (argc > 2 && std::strcmp(argv[1], "--timeout") == 0) {
    timeoutMs = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
    argv += 2;
    argc -= 2;
  }
  if (argc < 4) return Usage();
  const std::string device = argv[1];
  const std::string data = argv[2];
  int direction = SG_DXFER_NONE;
  long length = 0;
  bool show = false;
  if (data.rfind("show=", 0) == 0) {
    direction = SG_DXFER_FROM_DEV;
    length = std::strtol(data.c_str() + 5, nullptr, 10);
    show = true;
  } else if (data.rfind("in=", 0) == 0) {
    direction = SG_DXFER_FROM_DEV;
    length = std::strtol(data.c_str() + 3, nullptr, 10);
  } else if (data.rfind("out=", 0) == 0) {
    direction = SG_DXFER_TO_DEV;
    length = std::strtol(data.c_str() + 4, nullptr, 10);
  } else if (data != "none") {
    return Usage();
  }
  if (length < 0 || length > (1 << 20)) return Usage();

  std::vector<unsigned char> cdb;
  for (int i = 3; i < argc; ++i) {
    char* end = nullptr;
    const unsigned long byte = std::strtoul(argv[i], &end, 16);
    if (*end != '\0' || byte > 0xFF) return Usage();
    cdb.push_back(static_cast<unsigned char>(byte));
  }
  if (cdb.size() < 6 || cdb.size() > 16) return Usage();

  const int fd = open(device.c_str(), O_RDWR | O_NONBLOCK);
  if (fd < 0) {
    perror(device.c_str());
    return 1;
  }
  std::vector<unsigned char> buffer(static_cast<std::size_t>(length));
  unsigned char sense[32] = {};
  sg_io_hdr_t io{};
  io.interface_id = 'S';
  io.dxfer_direction = length > 0 ? direction : SG_DXFER_NONE;
  io.cmd_len = static_cast<unsigned char>(cdb.size());
  io.cmdp = cdb.data();
  io.dxfer_len = static_cast<unsigned>(length);
  io.dxferp = length > 0 ? buffer.data() : nullptr;
  io.mx_sb_len = sizeof sense;
  io.sbp = sense;
  io.timeout = timeoutMs;
  const int rc = ioctl(fd, SG_IO, &io);
  close(fd);
  if (rc < 0) {
    perror("SG_IO");
    return 1;
  }

  const bool descriptor = (sense[0] & 0x7F) >= 0x72;
  const bool senseComplete = io.sb_len_wr >= (descriptor ? 4 : 14);
  if ((io.info & SG_INFO_OK_MASK) == SG_INFO_OK) {
    if (direction == SG_DXFER_FROM_DEV && length > 0) {
      const long got = length - io.resid;
      printf("GOOD, %ld bytes", got);
      for (long i = 0; show && i < got; ++i) printf("%s %02x", i == 0 ? ":" : "", buffer[i]);
      printf("\n");
    } else {
      printf("GOOD\n");
    }
  } else if (io.status == kCheckCondition && senseComplete) {
    const int key = (descriptor ? sense[1] : sense[2]) & 0x0F;
    const int asc = descriptor ? sense[2] : sense[12];
    const int ascq = descriptor ? sense[3] : sense[13];
    printf("CHECK CONDITION %02X/%02X/%02X\n", key, asc, ascq);
  } else {
    printf("STATUS %02X HOST %04X DRIVER %04X\n", io.status, io.host_status, io.driver_status);
  }
  return 0;
}
