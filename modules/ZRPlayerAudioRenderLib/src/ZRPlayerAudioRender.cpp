// The exported functions: a handle is a heap cell holding one renderer.
#include "ZRPlayerAudioRender.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ZRPlayerAudioRenderer.h"

namespace {

// A handle points at a heap cell that holds the renderer pointer; a null handle gives a null
// renderer, which each export turns into its documented default.
ZRPlayerAudioRenderer* Renderer(void* handle) {
  return handle != nullptr ? *static_cast<ZRPlayerAudioRenderer**>(handle) : nullptr;
}

// The silent output keeps real-time pace on the system clock, so a player
// without sound still runs its audio clock.
ZRPlayerAudioDevice* MakeSilentDevice() {
  // A null clock picks the system clock and 0 turns recording off, so nothing the output passes is
  // kept; a failed allocation gives null, which CreateWithDevice rejects.
  return new (std::nothrow) ZRPlayerAudioMemoryDevice(nullptr, 0);
}

bool SilentOutputAsked() {
  const char* backend = std::getenv("ZR_AUDIO_BACKEND");
  return backend != nullptr && std::strcmp(backend, "memory") == 0;
}

}  // namespace

void* ZRPlayerAudioRenderCreateWithDevice(ZRPlayerAudioDevice* device, int channels,
                                          int bitsPerSample, int sampleRateHz, void* window) {
  if (device == nullptr) return nullptr;
  ZRPlayerAudioRenderer* r = new (std::nothrow) ZRPlayerAudioRenderer(device);
  if (r == nullptr) {
    // The renderer owns the device from here on, so the device is deleted when the renderer cannot
    // be made.
    delete device;
    return nullptr;
  }
  auto** cell = new (std::nothrow) ZRPlayerAudioRenderer*(r);
  if (cell == nullptr) {
    // Deleting the renderer also deletes its device.
    delete r;
    return nullptr;
  }
  r->SetParams(channels, bitsPerSample, sampleRateHz);
  r->SetWindow(window);
  if (!r->Open()) {
    // Destroy frees the renderer, the device and the cell together.
    ZRPlayerAudioRenderDestroy(cell);
    return nullptr;
  }
  return cell;
}

void* ZRPlayerAudioRenderCreate(int /*reserved*/, ZRMedia::SystemHeader* header, void* window) {
  if (header == nullptr) return nullptr;
  const ZRMedia::AudioProperty& a = header->audioHeader;
  const int channels = a.GetChannelNum();
  const int bits = a.GetSampleBits();
  // BlockBytesFor returns 0 for an unsupported format, so a bad header tries neither output.
  if (ZRPlayerAudioRenderer::BlockBytesFor(channels, bits, a.sampleRate, 0) <= 0) return nullptr;
  if (!SilentOutputAsked()) {
    void* h = ZRPlayerAudioRenderCreateWithDevice(ZRPlayerAudioSDLDeviceCreate(), channels, bits,
                                                  a.sampleRate, window);
    // A failed SDL output falls through to the silent one.
    if (h != nullptr) return h;
    // Shared by every Create in the process; exchange lets only the first failing caller print,
    // even when several fail at once.
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) {
      std::fprintf(stderr, "ZRPlayerAudioRender: no SDL audio output (%s); playing silently\n",
                   SDL_GetError());
    }
  }
  // Also reached directly when ZR_AUDIO_BACKEND is memory; the format already passed the check
  // above.
  return ZRPlayerAudioRenderCreateWithDevice(MakeSilentDevice(), channels, bits, a.sampleRate,
                                             window);
}

int ZRPlayerAudioRenderSetParams(void* handle, int channels, int bitsPerSample, int sampleRateHz) {
  ZRPlayerAudioRenderer* r = Renderer(handle);
  return r != nullptr ? r->SetParams(channels, bitsPerSample, sampleRateHz) : 0;
}

int ZRPlayerAudioRenderSetHwnd(void* handle, void* window) {
  ZRPlayerAudioRenderer* r = Renderer(handle);
  return r != nullptr ? r->SetWindow(window) : 0;
}

int ZRPlayerAudioRenderPlay(void* handle) {
  ZRPlayerAudioRenderer* r = Renderer(handle);
  return r != nullptr ? r->Play() : 0;
}

int ZRPlayerAudioRenderPause(void* handle) {
  ZRPlayerAudioRenderer* r = Renderer(handle);
  return r != nullptr ? r->Pause() : 0;
}

int ZRPlayerAudioRenderIsPlaying(void* handle) {
  ZRPlayerAudioRenderer* r = Renderer(handle);
  return r != nullptr ? r->IsPlaying() : 0;
}

int ZRPlayerAudioRenderSetVolume(void* handle, int volume) {
  ZRPlayerAudioRenderer* r = Renderer(handle);
  return r != nullptr ? r->SetVolume(volume) : 0;
}

int ZRPlayerAudioRenderVolumeToHundredthsDb(int volume) {
  return ZRPlayerAudioRenderer::VolumeToHundredthsDb(volume);
}

int ZRPlayerAudioRenderPutPCM(void* handle, ZRData& pcm, ZRPlayerMedia::FrameCContext* context) {
  ZRPlayerAudioRenderer* r = Renderer(handle);
  return r != nullptr ? r->PutPCM(pcm, context) : ZR_AUDIO_RENDER_CLOSED;
}

int ZRPlayerAudioRenderSkipByPos(void* handle, int mode, int64_t position) {
  ZRPlayerAudioRenderer* r = Renderer(handle);
  return r != nullptr ? r->SkipByPos(mode, position) : 0;
}

int ZRPlayerAudioRenderClear(void* handle) {
  ZRPlayerAudioRenderer* r = Renderer(handle);
  return r != nullptr ? r->Clear() : 0;
}

int64_t ZRPlayerAudioRenderGetTime(void* handle) {
  ZRPlayerAudioRenderer* r = Renderer(handle);
  return r != nullptr ? r->GetTime() : 0;
}

void ZRPlayerAudioRenderDestroy(void* handle) {
  if (handle == nullptr) return;
  auto** cell = static_cast<ZRPlayerAudioRenderer**>(handle);
  delete *cell;  // ends the feeder, frees the pool, closes and deletes the device
  delete cell;
}
