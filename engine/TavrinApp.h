// The module's application object: constructed when the library loads, it
// does no work of its own.
#ifndef TAVRIN_ENGINE_TAVRIN_APP_H
#define TAVRIN_ENGINE_TAVRIN_APP_H

#include "platform/Platform.h"

class CTavrinApp : public plat::AppBase {
public:
    CTavrinApp();
    ~CTavrinApp() override;
    const void* GetMessageMap() const override;
};

extern CTavrinApp theApp;

#endif
