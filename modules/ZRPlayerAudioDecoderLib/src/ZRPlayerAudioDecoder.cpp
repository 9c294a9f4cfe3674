#include "ZRPlayerAudioDecoder.h"

#include <cstring>
#include <new>

#include "ZRFFMpegLib.h"
#include "ZRG711.h"
#include "ZRG726.h"

// ---------------------------------------------------------------------------
// PCM

int ZRPlayerAudioDecoderPCM::Create(ZRMedia::SystemHeader* header) {
  if (!header) return 0;
  m_property.CopyPropertyFrom(&header->audioHeader);
  return 1;
}

int ZRPlayerAudioDecoderPCM::PutFrame(ZRMedia::FrameC* frame) {
  // A length without bytes would hand out a length over nothing.
  if (!frame || frame->size < 0 || (frame->size > 0 && !frame->data)) return 0;
  return m_buffer.CopyFrom(frame->data, frame->size);
}

int ZRPlayerAudioDecoderPCM::GetFrame(ZRMedia::AudioFrameR* out) {
  if (!out) return 0;
  out->data = m_buffer.data;
  out->size = m_buffer.size;
  return 1;
}

int ZRPlayerAudioDecoderPCM::GetConsumeBytes() { return m_buffer.size; }

int ZRPlayerAudioDecoderPCM::Flush() { return m_buffer.Reset(); }

ZRMedia::AudioProperty* ZRPlayerAudioDecoderPCM::GetProperty() { return &m_property; }

void ZRPlayerAudioDecoderPCM::Destroy() { m_buffer.Free(); }

// ---------------------------------------------------------------------------
// G.711

int ZRPlayerAudioDecoderG7XX::Create(ZRMedia::SystemHeader* header) {
  if (!header) return 0;
  m_property.CopyPropertyFrom(&header->audioHeader);
  m_type = header->audioHeader.type;
  switch (m_type) {
    case ZRMedia::MTA_PCMA:
    case ZRMedia::MTA_G711A:
      m_alaw = 1;
      return 1;
    case ZRMedia::MTA_PCMU:
    case ZRMedia::MTA_G711U:
      m_alaw = 0;
      return 1;
    default:
      return 0;
  }
}

int ZRPlayerAudioDecoderG7XX::PutFrame(ZRMedia::FrameC* frame) {
  if (!frame || !frame->data || frame->size <= 0 || frame->size > 0x3FFFFFFF) return 0;
  if (!m_buffer.Alloc(2L * frame->size)) return 0;
  m_consumed = frame->size;
  uint32_t out = 0;
  if (!ZRG711CodecDecode(frame->data, static_cast<uint32_t>(frame->size), m_buffer.data, &out,
                         m_alaw)) {
    return 0;
  }
  m_buffer.size = static_cast<int>(out);
  return 1;
}

int ZRPlayerAudioDecoderG7XX::GetFrame(ZRMedia::AudioFrameR* out) {
  if (!out) return 0;
  out->data = m_buffer.data;
  out->size = m_buffer.size;
  return 1;
}

int ZRPlayerAudioDecoderG7XX::GetConsumeBytes() { return m_consumed; }

int ZRPlayerAudioDecoderG7XX::Flush() { return m_buffer.Reset(); }

ZRMedia::AudioProperty* ZRPlayerAudioDecoderG7XX::GetProperty() { return &m_property; }

void ZRPlayerAudioDecoderG7XX::Destroy() {
  m_buffer.Free();
  m_consumed = 0;
}

// ---------------------------------------------------------------------------
// FFmpeg

ZRPlayerAudioDecoderFFMpeg::~ZRPlayerAudioDecoderFFMpeg() { Destroy(); }

int ZRPlayerAudioDecoderFFMpeg::Create(ZRMedia::SystemHeader* header) {
  Destroy();
  if (!header) return 0;
  // The header's codec data (an AAC AudioSpecificConfig) goes to the codec.
  const ZRMedia::Base64DataBuffer& extra = header->audioHeader.data;
  m_decoder = ZRFFMpegAudioDecoderCreateEx(header->audioHeader.type, extra.data,
                                           extra.data ? extra.size : 0);
  return m_decoder ? 1 : 0;
}

int ZRPlayerAudioDecoderFFMpeg::PutFrame(ZRMedia::FrameC* frame) {
  return m_decoder ? ZRFFMpegAudioDecoderPutFrame(m_decoder, frame) : 0;
}

int ZRPlayerAudioDecoderFFMpeg::GetFrame(ZRMedia::AudioFrameR* out) {
  return m_decoder ? ZRFFMpegAudioDecoderGetFrame(m_decoder, out) : 0;
}

int ZRPlayerAudioDecoderFFMpeg::GetConsumeBytes() {
  return m_decoder ? ZRFFMpegAudioDecoderGetConsumeBytes(m_decoder) : 0;
}

int ZRPlayerAudioDecoderFFMpeg::Flush() {
  if (!m_decoder) return 0;
  ZRFFMpegAudioDecoderFlush(m_decoder);
  return 1;
}

ZRMedia::AudioProperty* ZRPlayerAudioDecoderFFMpeg::GetProperty() {
  return m_decoder ? ZRFFMpegAudioDecoderGetVideoProperty(m_decoder) : nullptr;
}

void ZRPlayerAudioDecoderFFMpeg::Destroy() {
  if (m_decoder) ZRFFMpegAudioDecoderDestroy(m_decoder);
  m_decoder = nullptr;
}

// ---------------------------------------------------------------------------
// Handle functions: the handle is a heap cell holding one decoder pointer.

namespace {

struct Cell {
  ZRPlayerAudioDecoderBase* decoder = nullptr;
};

ZRPlayerAudioDecoderBase* DecoderOf(void* handle) {
  return handle ? static_cast<Cell*>(handle)->decoder : nullptr;
}

ZRPlayerAudioDecoderBase* MakeDecoder(uint32_t type) {
  switch (type) {
    case 0:
      return nullptr;
    case ZRMedia::MTA_PCM:
      return new (std::nothrow) ZRPlayerAudioDecoderPCM();
    case ZRMedia::MTA_PCMA:
    case ZRMedia::MTA_PCMU:
    case ZRMedia::MTA_G711A:
    case ZRMedia::MTA_G711U:
      return new (std::nothrow) ZRPlayerAudioDecoderG7XX();
    default:
      // Codes from the private base up name our own formats: no decoder.
      if (type >= ZRMedia::MTAP_BASE) return nullptr;
      return new (std::nothrow) ZRPlayerAudioDecoderFFMpeg();
  }
}

}  // namespace

void* ZRPlayerAudioDecoderCreate(ZRMedia::SystemHeader* header) {
  if (!header) return nullptr;
  Cell* cell = new (std::nothrow) Cell();
  if (!cell) return nullptr;
  cell->decoder = MakeDecoder(header->audioHeader.type);
  if (cell->decoder && cell->decoder->Create(header)) return cell;
  if (cell->decoder) {
    cell->decoder->Destroy();
    delete cell->decoder;
  }
  delete cell;
  return nullptr;
}

int ZRPlayerAudioDecoderPutFrame(void* handle, ZRMedia::FrameC* frame) {
  ZRPlayerAudioDecoderBase* d = DecoderOf(handle);
  return d ? d->PutFrame(frame) : 0;
}

int ZRPlayerAudioDecoderGetFrame(void* handle, ZRMedia::AudioFrameR* out) {
  ZRPlayerAudioDecoderBase* d = DecoderOf(handle);
  return d ? d->GetFrame(out) : 0;
}

int ZRPlayerAudioDecoderGetConsumeBytes(void* handle) {
  ZRPlayerAudioDecoderBase* d = DecoderOf(handle);
  return d ? d->GetConsumeBytes() : 0;
}

int ZRPlayerAudioDecoderFlush(void* handle) {
  ZRPlayerAudioDecoderBase* d = DecoderOf(handle);
  return d ? d->Flush() : 0;
}

ZRMedia::AudioProperty* ZRPlayerAudioDecoderGetProperty(void* handle) {
  ZRPlayerAudioDecoderBase* d = DecoderOf(handle);
  return d ? d->GetProperty() : nullptr;
}

void ZRPlayerAudioDecoderDestroy(void* handle) {
  if (!handle) return;
  Cell* cell = static_cast<Cell*>(handle);
  if (cell->decoder) {
    cell->decoder->Destroy();
    delete cell->decoder;
  }
  delete cell;
}

// ---------------------------------------------------------------------------
// G.711 functions

int ZRG711CodecEncode(const uint8_t* src, uint32_t srcLength, uint8_t* dst, uint32_t* outLength,
                      int alaw) {
  if (!src || !dst || !outLength) return 0;
  uint32_t n = srcLength / 2;
  for (uint32_t i = 0; i < n; ++i) {
    int16_t s;
    std::memcpy(&s, src + 2 * i, 2);
    dst[i] = alaw ? zrg711::LinearToALaw(s) : zrg711::LinearToULaw(s);
  }
  *outLength = n;
  return 1;
}

int ZRG711CodecDecode(const uint8_t* src, uint32_t srcLength, uint8_t* dst, uint32_t* outLength,
                      int alaw) {
  if (!src || !dst || !outLength || srcLength > 0x7FFFFFFFu) return 0;
  const int16_t* table = alaw ? zrg711::ALawTable() : zrg711::ULawTable();
  for (uint32_t i = 0; i < srcLength; ++i) {
    int16_t s = table[src[i]];
    std::memcpy(dst + 2 * i, &s, 2);
  }
  *outLength = 2 * srcLength;
  return 1;
}

// ---------------------------------------------------------------------------
// ADPCM codecs

namespace {

struct AdpcmCodec {
  const zrg726::Variant* variant;
  int coding;
  zrg726::State state;
};

void* CreateAdpcm(const zrg726::Variant& v, int coding) {
  AdpcmCodec* c = new (std::nothrow) AdpcmCodec();
  if (!c) return nullptr;
  c->variant = &v;
  c->coding = coding;
  c->state.Reset();
  return c;
}

// Codes packed most significant bit first.
int AdpcmEncode(void* handle, const uint8_t* src, uint32_t srcLength, uint8_t* dst,
                uint32_t* outLength) {
  auto* c = static_cast<AdpcmCodec*>(handle);
  if (!c || !src || !dst || !outLength) return 0;
  const int bits = c->variant->bits;
  uint64_t samples = srcLength / 2;
  if ((samples * bits) % 8 != 0) return 0;
  uint64_t bytes = samples * bits / 8;
  std::memset(dst, 0, bytes);
  uint64_t bitPos = 0;
  const int mask = (1 << bits) - 1;
  for (uint64_t i = 0; i < samples; ++i) {
    int16_t word;
    std::memcpy(&word, src + 2 * i, 2);
    int sample = c->coding == zrg726::CODING_LINEAR ? word : (word & 0xFF);
    int code = zrg726::Encode(*c->variant, c->state, sample, c->coding) & mask;
    for (int b = bits - 1; b >= 0; --b, ++bitPos) {
      if ((code >> b) & 1) dst[bitPos / 8] |= static_cast<uint8_t>(0x80 >> (bitPos % 8));
    }
  }
  *outLength = static_cast<uint32_t>(bytes);
  return 1;
}

// Codes taken least significant bit first.
int AdpcmDecode(void* handle, const uint8_t* src, uint32_t srcLength, uint8_t* dst,
                uint32_t* outLength) {
  auto* c = static_cast<AdpcmCodec*>(handle);
  if (!c || !src || !dst || !outLength) return 0;
  const int bits = c->variant->bits;
  uint64_t totalBits = static_cast<uint64_t>(srcLength) * 8;
  if (totalBits % bits != 0 || totalBits / bits * 2 > 0xFFFFFFFFu) return 0;
  uint64_t codes = totalBits / bits;
  uint64_t bitPos = 0;
  for (uint64_t i = 0; i < codes; ++i) {
    int code = 0;
    for (int b = 0; b < bits; ++b, ++bitPos) {
      if ((src[bitPos / 8] >> (bitPos % 8)) & 1) code |= 1 << b;
    }
    int16_t word = static_cast<int16_t>(zrg726::Decode(*c->variant, c->state, code, c->coding));
    std::memcpy(dst + 2 * i, &word, 2);
  }
  *outLength = static_cast<uint32_t>(codes * 2);
  return 1;
}

}  // namespace

void* ZRG721CodecCreate(int coding) { return CreateAdpcm(zrg726::G721(), coding); }

void* ZRG723CodecCreate(int coding, int rate) {
  return CreateAdpcm(rate == 40 ? zrg726::G723_40() : zrg726::G723_24(), coding);
}

int ZRG721CodecEncode(void* handle, const uint8_t* src, uint32_t srcLength, uint8_t* dst,
                      uint32_t* outLength) {
  return AdpcmEncode(handle, src, srcLength, dst, outLength);
}

int ZRG721CodecDecode(void* handle, const uint8_t* src, uint32_t srcLength, uint8_t* dst,
                      uint32_t* outLength) {
  return AdpcmDecode(handle, src, srcLength, dst, outLength);
}

void ZRG721CodecDestroy(void* handle) { delete static_cast<AdpcmCodec*>(handle); }

int ZRG723CodecEncode(void* handle, const uint8_t* src, uint32_t srcLength, uint8_t* dst,
                      uint32_t* outLength) {
  return AdpcmEncode(handle, src, srcLength, dst, outLength);
}

int ZRG723CodecDecode(void* handle, const uint8_t* src, uint32_t srcLength, uint8_t* dst,
                      uint32_t* outLength) {
  return AdpcmDecode(handle, src, srcLength, dst, outLength);
}

void ZRG723CodecDestroy(void* handle) { delete static_cast<AdpcmCodec*>(handle); }
