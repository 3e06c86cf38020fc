// The on-hook caller-ID message format, shared by the message builder
// (signals/cid_message.h) and the host's parser (host/callerid/): message
// types, parameter codes and the checksum.
//
// A message is type, length L (an unsigned byte), L body bytes, checksum; the
// checksum is the two's complement of the byte sum of everything before it,
// so all L + 3 bytes sum to 0 modulo 256.
//   SDMF: body = 8 ASCII digits MMDDHHMM, then the number, or a single 'O'
//     (unavailable) or 'P' (private) in its place.
//   Single-data message waiting: body = the visual indicator.
//   Multiple-data layout (MDMF and the ETSI/BT types): body = parameters of
//     type, length, value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tessic::cid_format {

// Message types.
inline constexpr uint8_t kTypeSdmf = 0x04;
inline constexpr uint8_t kTypeSdmfMessageWaiting = 0x06;
inline constexpr uint8_t kTypeMdmf = 0x80;
inline constexpr uint8_t kTypeMessageWaiting = 0x82;
inline constexpr uint8_t kTypeAdviceOfCharge = 0x86;
inline constexpr uint8_t kTypeSms = 0x89;

// Length of the SDMF body's date and time (MMDDHHMM).
inline constexpr std::size_t kSdmfDateTimeLength = 8;

// Parameter types of the multiple-data layout.
inline constexpr uint8_t kParamDateTime = 0x01;
inline constexpr uint8_t kParamNumber = 0x02;
inline constexpr uint8_t kParamCalledNumber = 0x03;
inline constexpr uint8_t kParamNumberAbsence = 0x04;  // reason for absence of the number
inline constexpr uint8_t kParamName = 0x07;
inline constexpr uint8_t kParamNameAbsence = 0x08;    // reason for absence of the name
inline constexpr uint8_t kParamVisualIndicator = 0x0B;
inline constexpr uint8_t kParamMessageId = 0x0D;
inline constexpr uint8_t kParamLastMessageNumber = 0x0E;
inline constexpr uint8_t kParamComplementaryDateTime = 0x0F;
inline constexpr uint8_t kParamComplementaryNumber = 0x10;
inline constexpr uint8_t kParamCallType = 0x11;
inline constexpr uint8_t kParamFirstCalledNumber = 0x12;
inline constexpr uint8_t kParamMessageCount = 0x13;
inline constexpr uint8_t kParamForwardedCallType = 0x15;
inline constexpr uint8_t kParamCallingUserType = 0x16;
inline constexpr uint8_t kParamRedirectingNumber = 0x1A;

// Two's complement of the byte sum: the checksum of the bytes before it.
constexpr uint8_t checksum(std::span<const uint8_t> bytes) noexcept {
  unsigned sum = 0;
  for (const uint8_t b : bytes) sum += b;
  return static_cast<uint8_t>(0u - sum);
}

// True when the bytes (type through checksum) sum to 0 modulo 256.
constexpr bool checksum_ok(std::span<const uint8_t> message) noexcept {
  unsigned sum = 0;
  for (const uint8_t b : message) sum += b;
  return (sum & 0xFFu) == 0;
}

}  // namespace tessic::cid_format
