// Only this translation unit belongs to the shared library itself: it keeps
// the engine's archive whole inside it (the factory and theApp live there).
