#include "ZRPlayerFile.h"

ZRPlayerDirect::ZRPlayerDirect() : ZRPlayerBase(ZR_PLAYER_TYPE_DIRECT) {}
ZRPlayerDirect::~ZRPlayerDirect() = default;
int ZRPlayerDirect::OpenBySystemHeader(ZRMedia::SystemHeader*) { return 1; }
