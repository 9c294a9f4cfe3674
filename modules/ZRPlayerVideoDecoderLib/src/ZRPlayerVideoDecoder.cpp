#include "ZRPlayerVideoDecoder.h"

#include <new>

#include "ZRFFMpegLib.h"

ZRPlayerVideoDecoderFFMpeg::~ZRPlayerVideoDecoderFFMpeg() { Destroy(); }

int ZRPlayerVideoDecoderFFMpeg::Create(ZRMedia::SystemHeader* header) {
  Destroy();
  if (!header) return 0;
  // The header's codec data (parameter sets) goes to the codec: some streams
  // carry their parameter sets only there.
  const ZRMedia::Base64DataBuffer& extra = header->videoHeader.data;
  m_decoder = ZRFFMpegVideoDecoderCreateEx(header->videoHeader.type, extra.data,
                                           extra.data ? extra.size : 0);
  return m_decoder ? 1 : 0;
}

int ZRPlayerVideoDecoderFFMpeg::PutFrame(ZRMedia::FrameC* frame) {
  return m_decoder ? ZRFFMpegVideoDecoderPutFrame(m_decoder, frame) : 0;
}

int ZRPlayerVideoDecoderFFMpeg::GetFrame(ZRMedia::VideoFrameR* out) {
  return m_decoder ? ZRFFMpegVideoDecoderGetFrame(m_decoder, out) : 0;
}

int ZRPlayerVideoDecoderFFMpeg::GetDelayFrame(ZRMedia::VideoFrameR* out) {
  return m_decoder ? ZRFFMpegVideoDecoderGetDelayFrame(m_decoder, out) : 0;
}

int ZRPlayerVideoDecoderFFMpeg::Flush() {
  if (!m_decoder) return 0;
  ZRFFMpegVideoDecoderFlush(m_decoder);
  return 1;
}

ZRMedia::VideoProperty* ZRPlayerVideoDecoderFFMpeg::GetProperty() {
  return m_decoder ? ZRFFMpegVideoDecoderGetVideoProperty(m_decoder) : nullptr;
}

void ZRPlayerVideoDecoderFFMpeg::Destroy() {
  if (m_decoder) ZRFFMpegVideoDecoderDestroy(m_decoder);
  m_decoder = nullptr;
}

// ---------------------------------------------------------------------------
// The handle is a heap cell holding one decoder pointer.

namespace {

struct Cell {
  ZRPlayerVideoDecoderBase* decoder = nullptr;
};

ZRPlayerVideoDecoderBase* DecoderOf(void* handle) {
  return handle ? static_cast<Cell*>(handle)->decoder : nullptr;
}

}  // namespace

void* ZRPlayerVideoDecoderCreate(ZRMedia::SystemHeader* header) {
  if (!header) return nullptr;
  Cell* cell = new (std::nothrow) Cell();
  if (!cell) return nullptr;
  uint32_t type = header->videoHeader.type;
  // Codes from the private base up name our own formats, which no decoder serves.
  if (type != 0 && type < ZRMedia::MTVP_BASE) {
    cell->decoder = new (std::nothrow) ZRPlayerVideoDecoderFFMpeg();
    if (cell->decoder && cell->decoder->Create(header)) return cell;
  }
  if (cell->decoder) {
    cell->decoder->Destroy();
    delete cell->decoder;
  }
  delete cell;
  return nullptr;
}

int ZRPlayerVideoDecoderPutFrame(void* handle, ZRMedia::FrameC* frame) {
  ZRPlayerVideoDecoderBase* d = DecoderOf(handle);
  return d ? d->PutFrame(frame) : 0;
}

int ZRPlayerVideoDecoderGetFrame(void* handle, ZRMedia::VideoFrameR* out) {
  ZRPlayerVideoDecoderBase* d = DecoderOf(handle);
  return d ? d->GetFrame(out) : 0;
}

int ZRPlayerVideoDecoderGetDelayFrame(void* handle, ZRMedia::VideoFrameR* out) {
  ZRPlayerVideoDecoderBase* d = DecoderOf(handle);
  return d ? d->GetDelayFrame(out) : 0;
}

int ZRPlayerVideoDecoderFlush(void* handle) {
  ZRPlayerVideoDecoderBase* d = DecoderOf(handle);
  return d ? d->Flush() : 0;
}

ZRMedia::VideoProperty* ZRPlayerVideoDecoderGetProperty(void* handle) {
  ZRPlayerVideoDecoderBase* d = DecoderOf(handle);
  return d ? d->GetProperty() : nullptr;
}

void ZRPlayerVideoDecoderDestroy(void* handle) {
  if (!handle) return;
  Cell* cell = static_cast<Cell*>(handle);
  if (cell->decoder) {
    cell->decoder->Destroy();
    delete cell->decoder;
  }
  delete cell;
}
