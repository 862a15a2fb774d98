#include "Lzma.h"

#include "ByteOrder.h"

#include <lzma.h>

#include <algorithm>
#include <bit>

namespace ZelmoFirmwareImage {

namespace {

// Decoders beyond this are refused before they are set up: a header may name any dictionary.
constexpr std::uint64_t kDecoderMemoryLimit = std::uint64_t{512} << 20;

// Splits the byte (pb * 5 + lp) * 9 + lc: 0x5D is 93, so lc = 93 % 9 = 3, lp = 10 % 5 = 0 and pb =
// 93 / 45 = 2. Values from 225 up would need pb above 4. Small dictionaries are raised to
// liblzma's minimum, and lc + lp must stay within its maximum.
bool OptionsFor(const LzmaProperties &Properties, lzma_options_lzma &Options) {
  if (Properties.Properties >= 9 * 5 * 5) {
    return false;
  }
  Options.lc = Properties.Properties % 9;
  Options.lp = (Properties.Properties / 9) % 5;
  Options.pb = Properties.Properties / 45;
  Options.dict_size = Properties.DictionarySize < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : Properties.DictionarySize;
  return Options.lc + Options.lp <= LZMA_LCLP_MAX;
}

}  // namespace

std::optional<LzmaHeader> ReadLzmaHeader(const std::uint8_t *Data, std::size_t Size) {
  if (Size < kLzmaHeaderSize) {
    return std::nullopt;
  }
  LzmaHeader Header;
  Header.Properties.Properties = Data[0];
  Header.Properties.DictionarySize = static_cast<std::uint32_t>(ReadLe(Data + 1, 4));
  Header.UnpackedSize = ReadLe(Data + 5, 8);
  lzma_options_lzma Options{};
  if (!OptionsFor(Header.Properties, Options)) {
    return std::nullopt;
  }
  return Header;
}

bool LzmaDecode(const std::uint8_t *Data, std::size_t Size, std::uint64_t MaxBytes, Bytes &Out, std::string &Why) {
  Out.clear();
  const std::optional<LzmaHeader> Header = ReadLzmaHeader(Data, Size);
  if (!Header) {
    Why = "LZMA header is cut short or names invalid properties";
    return false;
  }
  if (Header->UnpackedSize != kLzmaUnknownSize && Header->UnpackedSize > MaxBytes) {
    Why = "LZMA header names " + Hex(Header->UnpackedSize) + " unpacked bytes, above the limit of " + Hex(MaxBytes);
    return false;
  }
  lzma_options_lzma Options{};
  // The result needs no check, as ReadLzmaHeader has already passed the same properties through
  // OptionsFor.
  OptionsFor(Header->Properties, Options);
  // A dictionary larger than the data it serves buys nothing and costs memory.
  if (Header->UnpackedSize != kLzmaUnknownSize && Options.dict_size > Header->UnpackedSize) {
    Options.dict_size = Header->UnpackedSize < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN
                                                                  : static_cast<std::uint32_t>(Header->UnpackedSize);
  }
  // Accepts a stream with an end marker even when the header gives a size. With the unknown size,
  // the marker is what ends the stream.
  Options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  lzma_set_ext_size(Options, Header->UnpackedSize);
  const lzma_filter Filters[] = {{LZMA_FILTER_LZMA1EXT, &Options}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_raw_decoder_memusage(Filters) > kDecoderMemoryLimit) {
    Why = "LZMA dictionary of " + Hex(Header->Properties.DictionarySize) + " bytes is above the decoder's limit";
    return false;
  }
  lzma_stream Stream = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&Stream, Filters) != LZMA_OK) {
    Why = "LZMA decoder refused the header's properties";
    return false;
  }
  Stream.next_in = Data + kLzmaHeaderSize;
  Stream.avail_in = Size - kLzmaHeaderSize;
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  lzma_ret Result = LZMA_OK;
  while (Result == LZMA_OK) {
    const std::size_t Have = Out.size();
    if (Have >= MaxBytes) {
      lzma_end(&Stream);
      Why = "LZMA data unpacks to more than the limit of " + Hex(MaxBytes) + " bytes";
      return false;
    }
    // Out grows by at most 1 MiB a round and not past MaxBytes, so the size a header claims does
    // not by itself decide how much output is allocated.
    const std::size_t Room = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, MaxBytes - Have));
    Out.resize(Have + Room);
    Stream.next_out = Out.data() + Have;
    Stream.avail_out = Room;
    Result = lzma_code(&Stream, LZMA_FINISH);
    // Cuts off the unused room, so Have is the true count in the next round. After a failed decode
    // the partial output stays in Out; ReadGuidDefined compares its length with the budget to tell
    // a limit from bad data.
    Out.resize(Have + Room - Stream.avail_out);
  }
  lzma_end(&Stream);
  if (Result != LZMA_STREAM_END) {
    Why = Result == LZMA_BUF_ERROR ? "LZMA data ends before the stream does" : "LZMA data does not decode";
    return false;
  }
  return true;
}

Bytes LzmaEncode(const Bytes &Data, const LzmaProperties &Properties) {
  lzma_options_lzma Options{};
  if (lzma_lzma_preset(&Options, LZMA_PRESET_DEFAULT)) {
    throw Error("LZMA encoder has no default preset");
  }
  if (!OptionsFor(Properties, Options)) {
    throw Error("LZMA properties byte " + Hex(Properties.Properties) + " is invalid");
  }
  Options.ext_flags = 0;  // no end marker: the header carries the size
  Bytes Out(kLzmaHeaderSize + Data.size() + Data.size() / 2 + 4096);
  Out[0] = Properties.Properties;
  for (unsigned Index = 0; Index < 4; Index++) {
    Out[1 + Index] = static_cast<std::uint8_t>(Options.dict_size >> (8 * Index));
  }
  // The header keeps the original's dictionary, the window the firmware's decoder sets up. The
  // encoder needs none wider than the data: no match reaches further back, so the stream decodes
  // in that window all the same, and a header that names 1.5 GiB for a few bytes costs the
  // encoder no more than they do.
  const std::uint64_t Needed = std::bit_ceil(std::max<std::uint64_t>(Data.size(), LZMA_DICT_SIZE_MIN));
  Options.dict_size = static_cast<std::uint32_t>(std::min<std::uint64_t>(Options.dict_size, Needed));
  const lzma_filter Filters[] = {{LZMA_FILTER_LZMA1EXT, &Options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream Stream = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&Stream, Filters) != LZMA_OK) {
    throw Error("LZMA encoder refused the properties");
  }
  for (unsigned Index = 0; Index < 8; Index++) {
    Out[5 + Index] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(Data.size()) >> (8 * Index));
  }
  Stream.next_in = Data.data();
  Stream.avail_in = Data.size();
  Stream.next_out = Out.data() + kLzmaHeaderSize;
  Stream.avail_out = Out.size() - kLzmaHeaderSize;
  lzma_ret Result = LZMA_OK;
  while (Result == LZMA_OK) {
    if (Stream.avail_out == 0) {
      const std::size_t Used = Out.size();
      Out.resize(Used * 2);
      Stream.next_out = Out.data() + Used;
      Stream.avail_out = Out.size() - Used;
    }
    Result = lzma_code(&Stream, LZMA_FINISH);
  }
  const std::size_t Produced = Out.size() - Stream.avail_out;
  lzma_end(&Stream);
  if (Result != LZMA_STREAM_END) {
    throw Error("LZMA encoder failed");
  }
  Out.resize(Produced);
  return Out;
}

}  // namespace ZelmoFirmwareImage
