// tavrin-host: the reference host. It loads libtavrin.so at run time, hands
// the library its three host objects and drives one parser object through
// IZelkor for each command.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "tools/Commands.h"
#include "tools/HostSystem.h"
#include "tools/Options.h"
#include "tools/Text.h"

namespace {

using namespace host;

int Run(int argc, char** argv) {
    const Options o = ParseCommandLine(argc, argv);
    if (o.help) {
        Put(stdout, HelpText(o.command));
        return kExitOk;
    }
    switch (o.command) {
        case kUnpack: return Unpack(o);
        case kRepack: return Repack(o);
        default: return Errors(o);
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        std::vector<std::string> arguments = Arguments(argc, argv);
        std::vector<char*> pointers;
        for (std::string& a : arguments) pointers.push_back(a.data());
        pointers.push_back(nullptr);
        const int status = Run(static_cast<int>(arguments.size()), pointers.data());
        if (std::fflush(stdout) != 0) {
            Complain("cannot write the output");
            return kExitFailed;
        }
        return status;
    } catch (const UsageError& e) {
        Complain(e.hint ? e.message + " (see tavrin-host --help)" : e.message);
        return kExitUsage;
    } catch (const std::bad_alloc&) {
        Complain("out of memory");
        return kExitFailed;
    }
}
