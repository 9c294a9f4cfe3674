// Silence and software volume for the sample formats of the renderer.
#include <cmath>
#include <cstring>

#include "ZRPlayerAudioDevice.h"

// Gives the silence byte of each sample format (0x80 for unsigned 8-bit, 0 otherwise) and scales
// PCM in place by a gain in hundredths of a decibel.
uint8_t ZRPlayerAudioSilenceByte(int bitsPerSample) { return bitsPerSample == 8 ? 0x80 : 0; }

void ZRPlayerAudioApplyVolume(uint8_t* samples, int bytes, int bitsPerSample, int hundredthsDb) {
  // Gains of 0 dB or more leave the samples as they are, so volume only attenuates.
  if (samples == nullptr || bytes <= 0 || hundredthsDb >= 0) return;
  if (hundredthsDb <= ZRPlayerAudioDevice::VOLUME_SILENCE_HUNDREDTHS_DB) {
    std::memset(samples, ZRPlayerAudioSilenceByte(bitsPerSample), bytes);
    return;
  }
  // Amplitude factor 10^(dB / 20) with dB = hundredths / 100, in 16.16 fixed point.
  const int32_t gain =
      static_cast<int32_t>(std::lround(std::pow(10.0, hundredthsDb / 2000.0) * 65536.0));
  // For example, -600 hundredths gives 10^-0.3 × 65536, a gain of about 32845, roughly half
  // amplitude.
  if (bitsPerSample == 8) {
    for (int i = 0; i < bytes; ++i) {
      // 8-bit samples are unsigned around 128, so they are centred before scaling and moved back
      // after.
      const int32_t centred = static_cast<int32_t>(samples[i]) - 128;
      samples[i] = static_cast<uint8_t>(((centred * gain) >> 16) + 128);
    }
    return;
  }
  // An odd trailing byte is left unscaled.
  const int count = bytes / 2;
  for (int i = 0; i < count; ++i) {
    int16_t s;
    std::memcpy(&s, samples + 2 * i, 2);
    s = static_cast<int16_t>((static_cast<int32_t>(s) * gain) >> 16);
    std::memcpy(samples + 2 * i, &s, 2);
  }
}
