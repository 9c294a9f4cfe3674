// Outstanding commands: what the server asked a device (or relayed for the
// upper platform) and still waits to hear about, matched by the SN of the
// document that went out, the CmdType its responses carry and the agent it
// went to (devices number their own documents too, so an SN alone may belong
// to a document the device sent unasked).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// What the console asks SendCommand to send.
struct CommandRequest {
  // 1 Catalog, 2 DeviceInfo, 3 DeviceStatus, 4 RecordInfo, 5 PTZ, 6 record
  // start/stop, 7 guard set/reset, 8 alarm notification, 9 alarm reset,
  // 10 remote reboot.
  int kind = 0;
  int option = 0;        // 5: PTZ direction; 6 and 7: 0 start/set, other stop/reset
  std::string deviceId;  // put in the document; also finds the target agent
  int code = 0;          // 4: record type; 5: PTZ address; 8: alarm priority; 9: alarm method
  int speed = 0;         // 5: PTZ speed
  std::string startTime, endTime;                   // 4: "YYYY-MM-DDThh:mm:ss"
  std::string alarmTime;                            // 8
  int alarmMethod = 0;                              // 8
  std::string address = "Address";                  // 4
  std::string filePath = "64010000002100000001";    // 4
  std::string recorderId = "64010000003000000001";  // 4
};

// One outstanding command (ZRGB28181Base::CMD).
struct ZRGB28181Command {
  int kind = 0;  // the request kind that created it; 8 forwarded alarm; 0 relayed
  int option = 0;
  std::string deviceId;   // the line's id for a forwarded alarm; empty when relayed
  int sn = -1;            // SN of the document sent; responses are matched by it
  std::string cmdType;    // CmdType of the responses it waits for; "" takes any
  std::string agentId;    // ID of the agent it went to; "" takes a response of anyone
  int unasked = 0;        // 1: made for a response the device sent on its own
  int upperSn = -1;       // SN of the upper platform's document (relayed)
  std::string replyTo;    // where a relayed command's responses go back
  int64_t createdAt = 0;  // seconds since 1970
  int relayed = 0;        // 1 when relayed for the upper platform
  int sumNum = 0;         // SumNum of the first response part, capped
  int received = 0;       // items received over all parts, at most sumNum
  // The parts counted, each by its Num, its item count and its first and
  // last item: a part sent again is not counted twice.
  std::unordered_set<std::string> parts;
};

// The command list: owning, in the order the commands were added, with a
// look-up by SN. A record expires a time-out after it was made, whatever
// arrives for it, so commands that are never answered (and relayed queries,
// whose end the server cannot know, or answers a device keeps sending
// parts of) do not pile up in a long-running server.
class ZRGB28181CommandList {
 public:
  static constexpr int kDefaultTimeoutSeconds = 300;

  ZRGB28181CommandList() = default;
  ZRGB28181CommandList(const ZRGB28181CommandList&) = delete;
  ZRGB28181CommandList& operator=(const ZRGB28181CommandList&) = delete;
  ~ZRGB28181CommandList() { Clear(); }

  // Takes ownership; the record's sn must be set.
  void Add(ZRGB28181Command* command);
  // The first record, in list order, whose sn equals sn; null when none.
  ZRGB28181Command* Find(int sn) const;
  // The first record, in list order, with that sn whose cmdType and agentId
  // are empty or equal to the response's; null when none.
  ZRGB28181Command* Match(int sn, const std::string& cmdType, const std::string& agentId) const;
  // Removes and deletes a record of the list; other pointers are ignored.
  void Remove(ZRGB28181Command* command);
  // Removes and deletes every record made more than timeout seconds before
  // now (one made exactly timeout seconds ago stays).
  // Returns how many were removed.
  size_t Expire(int64_t now, int64_t timeoutSeconds);
  void Clear();

  size_t Size() const { return items_.size(); }
  // Records with relayed set (the ones the upper platform makes us hold).
  size_t RelayedSize() const { return relayed_; }
  const std::vector<ZRGB28181Command*>& Items() const { return items_; }

 private:
  std::vector<ZRGB28181Command*> items_;
  // sn -> records with that sn, in list order (an SN is normally unique).
  std::unordered_map<int, std::vector<ZRGB28181Command*>> bySn_;
  size_t relayed_ = 0;
};
