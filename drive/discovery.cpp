#include "drive/discovery.h"

#include <fcntl.h>
#include <scsi/scsi.h>
#include <scsi/sg.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "drive/passthrough.h"
#include "platform/platform.h"

namespace ternavox {

namespace {

constexpr unsigned char kOpInquiry = 0x12;
constexpr int kInquiryIdOffset = 8;   // vendor identification starts here in the INQUIRY data
constexpr int kInquiryIdLength = 48;  // vendor, product, revision, vendor-specific bytes
constexpr int kStandardInquiryLength = 56;

struct IdLun {
  int four_in_one;  // target id, LUN, channel, host: one byte each from the lowest up
  int host_unique_id;
};

// Closes a probed node; on failure reports it the way sg_scan does.
bool CloseProbed(int fd) {
  if (platform::Current().Close(fd) < 0) {
    perror("sg_scan: close error");
    return false;
  }
  return true;
}

}  // namespace

// Returns 1 when the drive answered INQUIRY; the data lands in gRBuf.
int Inquiry(int cmddt, int evpd, int page, int alloc, int control) {
  std::memset(CDB, 0, sizeof CDB);
  CDB[0] = kOpInquiry;
  CDB[1] = static_cast<unsigned char>(((cmddt & 1) << 1) | (evpd & 1));
  CDB[2] = static_cast<unsigned char>(page);
  CDB[4] = static_cast<unsigned char>(alloc);
  CDB[5] = static_cast<unsigned char>(control);
  return SendDataIn(static_cast<unsigned char>(alloc));
}

void make_dev_name(char* dst, int k, int numeric) {
  char suffix[8];
  if (numeric) {
    snprintf(suffix, sizeof suffix, "%d", k);
  } else if (k >= 0 && k < 26) {
    snprintf(suffix, sizeof suffix, "%c", 'a' + k);
  } else if (k >= 26 && k < 256) {
    snprintf(suffix, sizeof suffix, "%c%c", 'a' + (k / 26 - 1), 'a' + k % 26);
  } else {
    snprintf(suffix, sizeof suffix, "xxxx");
  }
  std::size_t used = strnlen(dst, kNodePathSize - 1);
  snprintf(dst + used, kNodePathSize - used, "%s", suffix);
}

int FindAtapiCD(const char* prefix, int count) {
  platform::Os& os = platform::Current();
  int failures = 0;
  int found = 0;
  const bool duplicateTest = std::strcmp(prefix, "/dev/scd") == 0;

  for (int k = 0; k < count && failures < kMaxDrives - maxdrv; ++k) {
    std::memset(fname, 0, sizeof fname);
    snprintf(fname, sizeof fname, "%s", prefix);
    if (!bDevPath) make_dev_name(fname, k, do_numeric);

    int fd = os.Open(fname, flags | O_NONBLOCK);
    if (fd < 0) {
      if (errno != EBUSY) ++failures;  // a busy node may be a drive in use; it costs nothing
      continue;
    }

    IdLun idlun{};
    int host = 0;
    int version = 0;
    bool full = false;
    if (os.Ioctl(fd, SCSI_IOCTL_GET_IDLUN, &idlun) < 0 ||
        os.Ioctl(fd, SCSI_IOCTL_GET_BUS_NUMBER, &host) < 0) {
      ++failures;
    } else if (os.Ioctl(fd, SG_GET_VERSION_NUM, &version) >= 0 && version >= kMinSgVersion) {
      DevEntry& e = devtbl[maxdrv + found];
      e.host_no = host;
      e.channel = (idlun.four_in_one >> 16) & 0xFF;
      e.scsi_id = idlun.four_in_one & 0xFF;
      e.lun = (idlun.four_in_one >> 8) & 0xFF;
      bool duplicate = false;
      if (duplicateTest) {
        for (int i = 0; i < maxdrv; ++i) {
          const DevEntry& o = devtbl[i];
          if (o.host_no == e.host_no && o.channel == e.channel && o.scsi_id == e.scsi_id &&
              o.lun == e.lun) {
            duplicate = true;
            break;
          }
        }
      }
      if (duplicate) {
        ++failures;
      } else {
        std::memcpy(e.dev_name, fname, kNodePathSize);
        ++found;
        full = found >= kMaxDrives - maxdrv;
      }
    }
    if (!CloseProbed(fd)) return found;
    if (full) break;
  }
  return found;
}

int SelectPort(int index) {
  if (maxdrv <= 0 || index < 0 || index >= maxdrv) return 0;
  platform::Os& os = platform::Current();
  if (gsg_fd != 0) os.Close(gsg_fd);
  gsg_fd = os.Open(devtbl[index].dev_name, flags | O_NONBLOCK);
  if (gsg_fd < 0) return 0;
  for (int attempt = 0; attempt < kSelectAttempts; ++attempt) {
    if (Inquiry(0, 0, 0, kStandardInquiryLength, 0)) {
      // What a short answer did not bring reads as 0, not as the previous drive's identification.
      const unsigned arrived = ReceivedLength();
      if (arrived < kStandardInquiryLength) {
        std::memset(gRBuf + arrived, 0, kStandardInquiryLength - arrived);
      }
      std::memcpy(InquiryString, gRBuf + kInquiryIdOffset, kInquiryIdLength);
      InquiryString[kInquiryIdLength] = '\0';
      return 1;
    }
  }
  return 0;
}

}  // namespace ternavox
