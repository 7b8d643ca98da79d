#include "platform/flintwell/Flintwell.h"

CFlintwell::CFlintwell() = default;
CFlintwell::~CFlintwell() = default;
uint64_t CFlintwell::GetImgSize(void*) { return 0; }
