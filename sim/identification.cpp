// INQUIRY, answered from the drive's identification; with control byte 0x40 it adds the
// extended block of the vendor state.
#include <algorithm>
#include <cstring>

#include "sim/drive.h"

namespace ternavox::sim {
namespace {

constexpr uint8_t kInquiry = 0x12;
constexpr std::size_t kStandardInquirySize = 96;
constexpr std::size_t kExtendedInquirySize = 240;
constexpr uint8_t kExtendedControl = 0x40;

void PutText(uint8_t* dst, const std::string& text, std::size_t width) {
  std::memset(dst, ' ', width);
  std::memcpy(dst, text.data(), std::min(width, text.size()));
}

Sense StandardInquiry(Drive& d, Command& cmd) {
  const uint8_t evpd = cmd.cdb[1] & 0x01;
  const uint8_t cmddt = cmd.cdb[1] & 0x02;
  if (evpd || cmddt || cmd.cdb[2] != 0) return kInvalidField;
  uint8_t data[kExtendedInquirySize] = {};
  data[0] = d.id.peripheralType;
  data[1] = 0x80;  // removable medium
  data[2] = 0x00;
  data[3] = 0x32;  // ATAPI, response data format 2
  data[4] = kStandardInquirySize - 5;
  PutText(data + 8, d.id.vendor, 8);
  PutText(data + 16, d.id.product, 16);
  PutText(data + 32, d.id.revision, 4);
  std::memcpy(data + 36, d.id.vendorSpecific.data(), d.id.vendorSpecific.size());
  std::memcpy(data + 56, d.id.vendorArea.data(), d.id.vendorArea.size());
  std::size_t size = kStandardInquirySize;
  // Control byte 0x40 asks for the extended block behind the standard data.
  if (cmd.cdb[5] == kExtendedControl) {
    if (const std::size_t extended = FillExtendedInquiry(d.vendor, data); extended != 0) {
      size = extended;
      // The additional length counts every byte the drive returns after byte 4.
      data[4] = static_cast<uint8_t>(std::max<std::size_t>(extended, 5) - 5);
    }
  }
  // Allocation length is byte 4 of the block.
  const std::size_t alloc = cmd.cdb[4];
  std::size_t sent = std::min(alloc, size);
  if (cmd.cdb[5] == kExtendedControl && alloc == kExtendedInquirySize &&
      d.vendor.extendedAnswerCut) {
    sent = std::min(sent, *d.vendor.extendedAnswerCut);
  }
  Drive::Answer(cmd, data, sent);
  return kGood;
}

}  // namespace

void InstallIdentificationCommands(Drive& drive) {
  drive.Handle(kInquiry, StandardInquiry);
}

}  // namespace ternavox::sim
