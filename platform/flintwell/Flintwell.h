// Stand-in for the sparse-image library the engine imports at load time.
#ifndef TAVRIN_FLINTWELL_H
#define TAVRIN_FLINTWELL_H

#include <cstdint>

#define FLINTWELL_API __attribute__((visibility("default")))

class FLINTWELL_API CFlintwell {
public:
    CFlintwell();
    ~CFlintwell();
    uint64_t GetImgSize(void* arg);
};

#endif
