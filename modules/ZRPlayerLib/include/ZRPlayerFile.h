// File players: a recording read through a splitter (ZRPlayerSplitter.h).
//
//  - ZRPlayerFile (type 0): a reading thread of its own; play, fast and slow
//    forward, pause, single steps in both directions, backward play at three
//    speeds and seeking by time. At the end of the file an end picture is
//    queued; when the display reaches it the player pauses and the host's
//    OnFileEnd is called.
//  - ZRPlayerSeeker (type 4): no thread; shows the picture at a requested
//    position, for scrubbing (decoded on the caller's thread).
//  - ZRPlayerDirect (type 3): opens by stream header and is otherwise
//    inactive.
//
// Backward play decodes the file forward in segments, from one key frame to
// the next: the pictures of a segment are collected in a store of 1024
// pictures while the previous segment's pictures are shown last first, one
// for each picture decoded, so the display queue's back-pressure paces the
// reading. A segment longer than the store loses the pictures that do not
// fit.
//
// Threads: the reading thread does all decoding and every status change;
// the host only writes the requested status, speed and pending seek (status
// lock). Around flushes, seeks, steps and segment changes the reading thread
// pauses the player's display-timer item, so no tick runs on a queue being
// rebuilt.
#ifndef ZRPLAYERLIB_ZRPLAYERFILE_H
#define ZRPLAYERLIB_ZRPLAYERFILE_H

#include <cstdint>
#include <functional>
#include <vector>

#include "ZRPlayerBase.h"
#include "ZRThread.h"

class ZRPLAYERLIB_API ZRPlayerFile : public ZRPlayerBase {
 public:
  enum { REVERSE_SLOT_NUM = 1024 };  // pictures the backward store holds

  ZRPlayerFile();
  ~ZRPlayerFile() override;

  int DeliverVideoFrame(ZRPlayerMedia::DecodedVideoFrame* wrapper) override;
  // The end picture reached the screen: pause, and tell the host.
  void OnFileEnd() override;
  int IsStopping() override;
  // The splitter must be valid; the player owns it from then on.
  int OpenBySplitter(ZRPlayerSplitterBase* splitter) override;
  int OpenByFileName(const char* name) override;
  int Start() override;
  // Stores a pending seek (mode 1: to `time` ms) that the reading thread
  // carries out: the first picture at or after the time is shown. 0.
  int SetPosition(int64_t time, int mode) override;
  // The presentation time of the picture on screen (0 when none). 1.
  int GetPosition(int64_t* time, int unit) override;
  int GetDuration(int64_t* time, int unit) override;
  void Release() override;

 protected:
  explicit ZRPlayerFile(int playerType);

  // The backward store: the segment being collected and the pictures ready
  // for display (the next one to show last).
  struct ReverseStore {
    int64_t startTime = -1, startPos = 0;                      // key frame where the segment begins
    int64_t limitTime = -1, limitPos = 0;                      // where it ends
    std::vector<ZRPlayerMedia::DecodedVideoFrame*> collected;  // increasing times
    std::vector<ZRPlayerMedia::DecodedVideoFrame*> ready;      // increasing times
    std::vector<ZRPlayerMedia::DecodedVideoFrame*> spare;      // pictures to reuse
    int startReached = 0;
    ~ReverseStore();
    int Held() const { return static_cast<int>(collected.size() + ready.size()); }
    // Exchanges the picture into a store picture; 0 when the store is full.
    int Collect(ZRPlayerMedia::DecodedVideoFrame* picture);
    void CollectionToReady();
  };

  virtual unsigned int ReadThreadProcess();
  static unsigned int sReadThread(void* self);

  void DoPendingSeek();
  void ApplyStatusChange();
  void LeaveBackwardOrder();
  void StepForward();
  void StepBackward();
  int EnterBackwardPlay();
  void FreeReverseStore();
  // The end of a step that found no further picture: everything waiting
  // goes back, the player pauses and the host hears of the file end.
  void EndStep();
  // A backward segment is complete: the store steps to the key frame
  // before it (or notes the start of the file).
  void NextBackwardSegment();
  // Shows the backward store's next picture, or the end picture once the
  // start of the file was reached and nothing waits.
  void EmitBackwardPicture();

  // Puts the splitter on the key frame before the picture at (time,
  // filePos), once more when the one found is not earlier; 1, or 0 when
  // there is none (the splitter is then at the start of the file).
  int SeekKeyFrameBefore(int64_t time, int64_t filePos, int64_t* keyTime, int64_t* keyPos);
  // Reads and decodes forward (video only; with refOnly only I and P
  // frames) and hands every picture that comes out to visit, which takes
  // over the node and answers true to stop. 1 when visit stopped it, 0 at
  // the end of the file, -1 on a read error.
  int DecodeUntil(const std::function<bool(Node*)>& visit, bool refOnly = false);
  void PauseDisplay();
  void ResumeDisplay();
  void FlushAudio();
  // Hands a node back cleared.
  void Recycle(Node* n);
  // Shows a picture of the caller's at once (through a queue node).
  void ShowPictureNow(ZRPlayerMedia::DecodedVideoFrame* picture);
  // Shows a node's picture at once, telling the host (OnVideoFrame) first.
  void ShowReported(Node* n);
  void SetCurrentStatus(int status);
  int64_t DurationMs() const;

  // Pending seek (status lock).
  int m_nSeekMode = 0;
  int64_t m_nSeekTime = 0;
  int m_nBackwardMark = 0;  // pictures were taken out of forward order
  ReverseStore* m_pReverse = nullptr;
  int m_nBackwardDelivery = 0;  // decoded pictures go to the backward store
  int m_nQuietDelivery = 0;     // decoded pictures only lead to a position
  ZRThread m_thread;
};

class ZRPLAYERLIB_API ZRPlayerSeeker : public ZRPlayerFile {
 public:
  enum { NEAR_MS = 4000 };  // a request this close to the picture on screen does nothing

  ZRPlayerSeeker();
  ~ZRPlayerSeeker() override;

  int DeliverVideoFrame(ZRPlayerMedia::DecodedVideoFrame* wrapper) override;
  void OnFileEnd() override;
  int IsStopping() override;
  // Only the video part is created, and it must be.
  int OpenBySplitter(ZRPlayerSplitterBase* splitter) override;
  int Start() override;
  // Decodes and shows the key frame picture for `time` at once (mode 1). 1;
  // 0 without a file.
  int SetPosition(int64_t time, int mode) override;
};

class ZRPLAYERLIB_API ZRPlayerDirect : public ZRPlayerBase {
 public:
  ZRPlayerDirect();
  ~ZRPlayerDirect() override;
  // Succeeds without creating anything.
  int OpenBySystemHeader(ZRMedia::SystemHeader* header) override;
};

#endif  // ZRPLAYERLIB_ZRPLAYERFILE_H
