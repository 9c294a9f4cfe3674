// File players: a recording read through a splitter (ZRPlayerSplitter.h).
//
//  - ZRPlayerDirect (type 3): opens by stream header and is otherwise
//    inactive.
#ifndef ZRPLAYERLIB_ZRPLAYERFILE_H
#define ZRPLAYERLIB_ZRPLAYERFILE_H

#include "ZRPlayerBase.h"

class ZRPLAYERLIB_API ZRPlayerDirect : public ZRPlayerBase {
 public:
  ZRPlayerDirect();
  ~ZRPlayerDirect() override;
  // Succeeds without creating anything.
  int OpenBySystemHeader(ZRMedia::SystemHeader* header) override;
};

#endif  // ZRPLAYERLIB_ZRPLAYERFILE_H
