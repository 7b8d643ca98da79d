// Makes the n-th create, read or write of a file fail (or, for a write, come
// short while reporting success), by putting a table of file operations in
// front of the system's own. Inert while nothing is armed.
#ifndef TAVRIN_TESTS_FILE_FAULTS_H
#define TAVRIN_TESTS_FILE_FAULTS_H

#include <atomic>

#include "platform/Platform.h"

namespace faults {

enum class Op { Create, Read, Write };

// How an armed write strikes: fails outright, or moves half its bytes and
// reports all of them moved, as a system that loses a write unreported would.
enum class Strike { Fail, LieShort };

namespace detail {

inline std::atomic<int> g_countdown[3];
inline std::atomic<Strike> g_writeStrike{Strike::Fail};

inline std::atomic<int>& Countdown(Op op) { return g_countdown[static_cast<int>(op)]; }

// True when this call is the one to fail.
inline bool Consume(Op op) {
    std::atomic<int>& c = Countdown(op);
    int v = c.load(std::memory_order_relaxed);
    while (v > 0) {
        if (c.compare_exchange_weak(v, v - 1)) return v == 1;
    }
    return false;
}

inline plat::FileHandle Create(const TvChar* path) {
    if (Consume(Op::Create)) return plat::kInvalidFile;
    return plat::SystemFileOperations().createForWrite(path);
}

inline plat::FileHandle CreateIn(const plat::FolderHandle& folder, std::u16string_view name) {
    if (Consume(Op::Create)) return plat::kInvalidFile;
    return plat::SystemFileOperations().createInFolder(folder, name);
}

inline bool Read(plat::FileHandle file, void* buffer, uint32_t n, uint32_t* moved) {
    if (Consume(Op::Read)) {
        if (moved) *moved = 0;
        return false;
    }
    return plat::SystemFileOperations().read(file, buffer, n, moved);
}

inline bool Write(plat::FileHandle file, const void* buffer, uint32_t n, uint32_t* moved) {
    if (!Consume(Op::Write)) return plat::SystemFileOperations().write(file, buffer, n, moved);
    if (g_writeStrike.load() == Strike::Fail) {
        if (moved) *moved = 0;
        return false;
    }
    uint32_t half = 0;
    const bool ok = plat::SystemFileOperations().write(file, buffer, n / 2, &half);
    if (moved) *moved = n;
    return ok;
}

inline constexpr plat::FileOperations kOperations = {Create, CreateIn, Read, Write};

}  // namespace detail

// The n-th call of op from now on (1 = the next) strikes, once; 0 disarms.
// Calls from every thread count.
inline void FailAfter(Op op, int n, Strike strike = Strike::Fail) {
    plat::SetFileOperations(&detail::kOperations);
    if (op == Op::Write) detail::g_writeStrike.store(strike);
    detail::Countdown(op).store(n > 0 ? n : 0);
}

// True while a fault is armed for op and has not struck yet.
inline bool FaultPending(Op op) { return detail::Countdown(op).load() > 0; }

// Disarms everything and gives the system's own operations back.
inline void DisarmAll() {
    for (Op op : {Op::Create, Op::Read, Op::Write}) detail::Countdown(op).store(0);
    detail::g_writeStrike.store(Strike::Fail);
    plat::SetFileOperations(nullptr);
}

}  // namespace faults

#endif
