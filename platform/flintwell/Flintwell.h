// Stand-in for the sparse-image library the engine imports at load time.
#ifndef TAVRIN_FLINTWELL_H
#define TAVRIN_FLINTWELL_H

#include <cstdint>

#if defined(_WIN32)
// Flintwell.dll exports these by the names an MSVC build of this declaration
// has (its .def file), and the engine imports them by those names.
#define FLINTWELL_API
#else
#define FLINTWELL_API __attribute__((visibility("default")))
#endif

class FLINTWELL_API CFlintwell {
public:
    CFlintwell();
    ~CFlintwell();
    uint64_t GetImgSize(void* arg);
};

#endif
