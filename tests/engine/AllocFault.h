// Makes the n-th plain allocation from now on fail with std::bad_alloc, so
// tests can walk an operation through every allocation it makes.
#ifndef TAVRIN_TESTS_ENGINE_ALLOC_FAULT_H
#define TAVRIN_TESTS_ENGINE_ALLOC_FAULT_H

namespace allocfault {

void FailAt(int n);  // 0: the next allocation fails
void Disarm();
bool Fired();        // did an armed allocation fail since the last FailAt?

// Runs body with allocation n failing, for n = 0, 1, ... until body runs with
// no failure fired; returns how many failing runs there were. body takes the
// n it runs under and reports whether that run behaved as it should.
template <typename Body>
int ForEachAllocation(Body body) {
    for (int n = 0;; ++n) {
        FailAt(n);
        const bool behaved = body(n);
        const bool fired = Fired();
        Disarm();
        if (!fired) return n;
        if (!behaved) return -1 - n;
    }
}

}  // namespace allocfault

#endif
