// Digests of drive answers. A drive's answer is untrusted: every parser reads only the bytes the
// drive really returned and never trusts a length or count field beyond them.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "optical/cdc_types.h"
#include "platform/byte_order.h"

namespace quarn {

// The big-endian fields of answers, command blocks and parameter lists (platform/byte_order.h):
// reads over a span give 0 when the field lies outside it (callers check lengths first).
using bytes::GetBe16;
using bytes::GetBe24;
using bytes::GetBe32;
using bytes::PutBe16;
using bytes::PutBe24;
using bytes::PutBe32;

// The answer of READ TOC format 0 in LBA form and in MSF form. `first`/`last` receive bytes 2-3
// of the LBA answer. The list holds the track descriptors present in both answers, at most
// last - first + 1 (the lead-out descriptor is not taken). False when the header is missing,
// last < first, or no descriptor was returned. `leadOut` (when given) receives the start of the
// lead-out when its descriptor (track AAh) was returned right after the tracks, else 0.
bool ParseToc(std::span<const uint8_t> lbaAnswer, std::span<const uint8_t> msfAnswer,
              uint8_t& first, uint8_t& last, std::vector<CDC_TOC_DESC>& list, uint32_t* leadOut = nullptr);

// READ DISC INFORMATION. False when the data length is 0 or the fields up to the last possible
// lead-out (byte 23) were not returned.
bool ParseDiscInfo(std::span<const uint8_t> answer, CDC_DISC_INFO& info);

// MODE SENSE(10) of page 2Ah. `speeds` may be null (short form: no DVD flags, no speed list).
bool ParseCapabilities(std::span<const uint8_t> answer, bool withDvd, CDC_CAPABILITIES& caps,
                       std::vector<CDC_WRITE_SPEED_DESC>* speeds);

// GET CONFIGURATION (RT 2, starting feature 0): current profile and the profile list.
bool ParseConfiguration(std::span<const uint8_t> answer, uint16_t& currentProfile,
                        std::vector<CDC_DEVICE_PROFILE>& list);

// READ FORMAT CAPACITIES: the current/maximum descriptor first, then the formattable ones.
bool ParseFormatCapacities(std::span<const uint8_t> answer,
                           std::vector<CDC_FORMAT_CAPACITY_DESCRIPTOR>& list);

// GET PERFORMANCE type 03h (write speed): the first descriptor.
bool ParsePerformance(std::span<const uint8_t> answer, CDC_WRITE_PERFORMANCE& perf);

// Bytes 8..31 of an INQUIRY answer (vendor and product) as a zero-terminated text in `out`;
// false when fewer than 32 bytes came back.
bool ParseInquiryIdentification(std::span<const uint8_t> answer, char (&out)[64]);

}  // namespace quarn
