// The player engine: one player owns a video decoder, an audio decoder, a
// video renderer and an audio renderer, a queue of decoded pictures waiting
// for display, and an item in the process-wide video display timer
// (ZRPlayerManager.h) that shows the next picture at the player's own
// interval.
//
// Pixels move once: out of the decoder into a wrapper picture lent to the
// decoder (ZRImage::CopyFromVideoFrameR). From there a picture travels by
// exchanging picture records (DecodedVideoFrame::Exchange) into a queue node
// and, at its display tick, into the video renderer; no pixels are copied.
//
// Threads: the player's own decoding thread (stream and file players) calls
// DecodeFrame, FlushVideo, DrainDecoder and QueueFileEnd; the display timer's
// thread runs ShowNextFrame and AdjustTiming (under the timer's table lock);
// the manager's thread presents the video renderer; the host calls the rest.
// The status block and the display queue each have a lock of their own.
#ifndef ZRPLAYERLIB_ZRPLAYERBASE_H
#define ZRPLAYERLIB_ZRPLAYERBASE_H

#include <atomic>
#include <cstdint>

#include "ZRLock.h"
#include "ZRMediaHeader.h"
#include "ZRPlayerLibExport.h"
#include "ZRPlayerMediaDecoded.h"
#include "ZRPlayerMediaFrame.h"
#include "ZRPlayerVideoRender.h"

class ZRTimer;
class ZRPlayerSplitterBase;

// Player status codes.
constexpr int ZR_PLAYER_STATUS_STOP = 0;
constexpr int ZR_PLAYER_STATUS_PAUSE = 1;
constexpr int ZR_PLAYER_STATUS_PLAY = 2;
constexpr int ZR_PLAYER_STATUS_FAST = 3;
constexpr int ZR_PLAYER_STATUS_SLOW = 4;
constexpr int ZR_PLAYER_STATUS_STEP = 5;
constexpr int ZR_PLAYER_STATUS_BACK_PLAY = 6;
constexpr int ZR_PLAYER_STATUS_BACK_FAST = 7;
constexpr int ZR_PLAYER_STATUS_BACK_SLOW = 8;
constexpr int ZR_PLAYER_STATUS_BACK_STEP = 9;

// Player type codes (accepted by the creation functions).
constexpr int ZR_PLAYER_TYPE_FILE = 0;
constexpr int ZR_PLAYER_TYPE_STREAM_REALTIME = 1;
constexpr int ZR_PLAYER_TYPE_STREAM_FILE = 2;
constexpr int ZR_PLAYER_TYPE_DIRECT = 3;
constexpr int ZR_PLAYER_TYPE_SEEKER = 4;
constexpr int ZR_PLAYER_TYPE_NONE = -1;  // the engine alone

// The host's hooks. The three drawing operations come from the video
// renderer's callback; the others are called by player threads.
class ZRPLAYERLIB_API ZRPlayerCallback : public ZRPlayerVideoRenderCallback {
 public:
  // A player thread applied a status or speed change.
  virtual void OnStatusChanged(int oldStatus, int newStatus, int oldSpeed, int newSpeed,
                               void* user);
  // Every decoded audio frame, before it is rendered.
  virtual void OnAudioFrame(ZRPlayerMedia::DecodedAudioFrame* frame, void* user);
  // Every decoded picture as it enters the display queue.
  virtual void OnVideoFrame(ZRPlayerMedia::DecodedVideoFrame* frame, void* user);
  // A file player reached the end of its file, or a step found no further
  // picture. Called on the display timer's thread: it must not release the
  // player.
  virtual void OnFileEnd(void* user);

  void DrawOnImage(void*, ZRPlayerMedia::DecodedVideoFrame*, const CRect&, void*) override {}
  void DrawOnView(void*, ZRPlayerMedia::DecodedVideoFrame*, const CRect&, void*) override {}
  void DrawOnNavView(void*, ZRPlayerMedia::DecodedVideoFrame*, const CRect&, void*) override {}
};

class ZRPLAYERLIB_API ZRPlayerBase {
 public:
  enum {
    QUEUE_NODE_NUM = 15,    // pictures queued per player at most
    DECODER_SLOT_NUM = 4,   // frames in the video decoder at most
    INTERVAL_START_MS = 40  // display interval before any measurement
  };

  explicit ZRPlayerBase(int playerType = ZR_PLAYER_TYPE_NONE);
  virtual ~ZRPlayerBase();
  ZRPlayerBase(const ZRPlayerBase&) = delete;
  ZRPlayerBase& operator=(const ZRPlayerBase&) = delete;

  // --- Engine operations that subclasses may replace.
  // Moves a decoded picture (a lent wrapper) into the display queue. 1 when
  // queued; 0 when the player stops before a node came free.
  virtual int DeliverVideoFrame(ZRPlayerMedia::DecodedVideoFrame* wrapper);
  virtual void OnFileEnd();
  // Nonzero when the player's thread is on its way out (waits give up).
  virtual int IsStopping();
  // Adjusts the display interval after each shown picture.
  virtual void AdjustTiming();
  // Shows the head of the display queue.
  virtual void ShowNextFrame();

  // --- The player interface; the engine alone has no source: inactive.
  virtual int OpenBySystemHeader(ZRMedia::SystemHeader* header);
  virtual int OpenBySplitter(ZRPlayerSplitterBase* splitter);
  virtual int OpenByFileName(const char* name);
  virtual int Start();
  virtual int SetPosition(int64_t time, int mode);
  virtual int GetPosition(int64_t* time, int unit);
  virtual int GetDuration(int64_t* time, int unit);
  virtual int SetBufferSize(int bytes);
  virtual int IsStreamEmpty();
  virtual int PutData(const uint8_t* data, int size);
  virtual int PutZRGFrame(const uint8_t* data, int size);
  virtual int PutFrameC(ZRMedia::FrameC* frame, ZRMedia::SystemHeader* header);
  virtual int PutFrameCContext(ZRPlayerMedia::FrameCContext* context);
  // End of the pushed stream (stream players): what only the end completes
  // is decoded and shown. 0 for players without pushed frames.
  virtual int PutEndOfStream();
  virtual void Reset();
  // Leaves the display timer and the manager and frees the media objects,
  // the display queue and the frame source.
  virtual void Release();

  // --- Host side.
  int GetPlayerType() const { return m_nPlayerType; }
  void SetCallback(ZRPlayerCallback* callback, void* user);
  void SetWindow(void* window) { m_hWnd = window; }
  // Asks for a status (and speed, >= 1); the player's thread applies it.
  void RequestStatus(int status, int speed);
  // The status and speed asked for last.
  void GetRequestedStatus(int* status, int* speed);
  int GetStatus();
  int GetSpeed();
  void* GetWindow() const { return m_hWnd; }
  // Presentation time (ms) of the picture on screen; -1 before the first.
  int64_t GetTimeOnScreen() const { return m_nTimeOnScreen.load(std::memory_order_relaxed); }
  // The frame information of the last picture handed to the renderer
  // (display timer's thread; read it while the player's timer item is paused).
  const ZRPlayerMedia::DecodedVideoFrame& LastShownFrame() const { return m_lastShown; }
  // The video renderer, for the manager's presentation pass.
  void* GetVideoRender() const { return m_pVideoRender.load(std::memory_order_acquire); }
  void* GetAudioRender() const { return m_pAudioRender; }
  // The current stream header (owned by the player).
  ZRMedia::SystemHeader* GetSystemHeader() { return &m_header; }
  // The current display interval (ms): the time between two pictures.
  int GetDisplayInterval() const { return m_nDisplayInterval.load(std::memory_order_relaxed); }

  // The display timer's callback for a player item.
  static void DisplayTick(int index, void* id, void* arg, int elapsedMs);

 protected:
  struct Node {
    ZRPlayerMedia::DecodedVideoFrame* picture = nullptr;
    Node* prev = nullptr;
    Node* next = nullptr;
    int inUse = 0;          // 1 while off both lists
    uint32_t sequence = 0;  // stamped when it enters the free list
  };
  struct List {
    Node* head = nullptr;
    Node* tail = nullptr;
    int count = 0;
  };

  // --- Engine steps for the players.
  // Creates decoders, display queue and renderers for the header; 1 when the
  // video or the audio part was created (needVideo: only the video part counts).
  int CreateMediaObjects(ZRMedia::SystemHeader* header, int needVideo = 0);
  // Joins the display timer and the manager; 0 when either is missing.
  int Register();
  // Reacts to a changed system header (only the parts that changed).
  void ApplyHeader(ZRMedia::SystemHeader* header);
  // Decodes one compressed frame (video or audio).
  void DecodeFrame(ZRPlayerMedia::FrameCContext* context);
  Node* TakeFreeNode();
  // The head of the ready list (off both lists), null when it is empty.
  Node* TakeReadyNode();
  // Shows the node's picture (or reaches the file end with the end picture)
  // and returns the node to the free list.
  void ShowNode(Node* n);
  void QueueReady(Node* node);
  void ReturnFree(Node* node);
  // Ready pictures back to the free list, end marker and lent count cleared,
  // the video decoder flushed, the previous presentation time forgotten.
  void FlushVideo();
  // The pictures the video decoder still holds into the display queue.
  void DrainDecoder();
  // Appends the end-of-file picture; 0 when the player stopped first.
  int QueueFileEnd();
  // The current status and speed become the requested ones; the callback
  // hears of a change. 1 when something changed.
  int ApplyRequestedStatus();
  // The display tick of this player: in a status above pause, shows the next
  // picture and adjusts the interval.
  void OnDisplayTick();
  // Every display-timer tick: runs OnDisplayTick when the next picture is due
  // (monotonic microseconds).
  void OnTimerTick(int64_t nowUs);
  static int64_t MonotonicUs();
  // Frame interval (ms) from the last two presentation times.
  int MeasureInterval();
  // Reads the audio clock: 1 with the renderer's time when it plays.
  virtual int ReadAudioClock(int64_t* timeMs);
  // Pictures in the ready list (for the players and tests).
  int ReadyCount();
  int FreeCount();
  int IsEndQueued();

  // Player record.
  int m_nPlayerType;
  ZRPlayerCallback* m_pCallback = nullptr;
  void* m_pCallbackUser = nullptr;

  // Status block.
  ZRLock m_lockStatus;
  int m_nStatus = ZR_PLAYER_STATUS_STOP;
  int m_nSpeed = 0;
  int m_nRequestedStatus = ZR_PLAYER_STATUS_STOP;
  int m_nRequestedSpeed = 0;

  // Timing block (ms, -1 = none): written on the display timer's thread,
  // reset by the decoding thread.
  std::atomic<int64_t> m_nTimeOnScreen{-1};
  std::atomic<int64_t> m_nLastTime{-1};
  std::atomic<int64_t> m_nPrevTime{-1};
  std::atomic<int64_t> m_nLastAudioTime{-1};
  int m_nSyncCounter = 0;

  // Interval statistics (display timer's thread).
  uint32_t m_nAverageInterval = INTERVAL_START_MS;
  uint32_t m_nSampleCount = 0;
  uint64_t m_nSampleSum = 0;

  ZRPlayerMedia::DecodedVideoFrame m_lastShown;
  void* m_hWnd = nullptr;

  // Media objects (handles of the decoder and renderer libraries).
  std::atomic<void*> m_pVideoRender{nullptr};
  void* m_pAudioRender = nullptr;
  void* m_pVideoDecoder = nullptr;
  void* m_pAudioDecoder = nullptr;
  ZRMedia::SystemHeader m_header;

  // Display queue.
  ZRLock m_lockQueue;
  Node* m_pNodes = nullptr;  // QUEUE_NODE_NUM nodes, null before the queue exists
  List m_free;
  List m_ready;
  uint32_t m_nNextSequence = QUEUE_NODE_NUM;
  int m_nEndMarker = 0;
  ZRPlayerSplitterBase* m_pFrameSource = nullptr;  // owned
  ZRPlayerMedia::DecodedVideoFrame* m_pSlots[DECODER_SLOT_NUM] = {};
  int m_nLent = 0;

  // Display timer item.
  ZRTimer* m_pDisplayTimer = nullptr;
  int m_nTimerIndex = -1;
  std::atomic<int> m_nDisplayInterval{INTERVAL_START_MS};
  int64_t m_nNextDueUs = 0;  // when the next picture is due; 0 = at once

 private:
  int CreateDisplayQueue();
  void FreeDisplayQueue();
  void DestroyVideoDecoder();
  void DestroyAudio();
  int CreateAudio();
  // The decoded picture named by frame->time (a lent wrapper) gets the pixels
  // and goes to DeliverVideoFrame.
  void TakeDecodedPicture(const ZRMedia::VideoFrameR& picture);
  void AudioStep(ZRPlayerMedia::FrameCContext* context);
  static void Unlink(List& list, Node* node);
  static void Append(List& list, Node* node);
};

#endif  // ZRPLAYERLIB_ZRPLAYERBASE_H
