// The main of a folder's test executable: it runs the one test it is started
// as, named by the link it was started through, by MOX_TEST_NAME (which a test
// that starts its own executable again passes on), or by its first argument.

#include "support/TestMain.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

std::map<std::string, MoxTestMainFn>& registry()
{
    static std::map<std::string, MoxTestMainFn> tests;
    return tests;
}

std::string baseName(const char* path, bool dropExtension)
{
    const char* slash = std::strrchr(path, '/');
    std::string name = slash ? slash + 1 : path;
    if (dropExtension) {
        const auto dot = name.rfind('.');
        if (dot != std::string::npos)
            name.erase(dot);
    }
    return name;
}

} // namespace

MoxTestRegistration::MoxTestRegistration(const char* file, MoxTestMainFn fn)
{
    const std::string name = baseName(file, true);
    if (!registry().emplace(name, fn).second) {
        std::fprintf(stderr, "Two tests are named %s\n", name.c_str());
        std::abort();
    }
}

int main(int argc, char** argv)
{
    const auto& tests = registry();
    auto it = tests.find(baseName(argc > 0 ? argv[0] : "", false));
    if (it == tests.end()) {
        if (const char* env = std::getenv("MOX_TEST_NAME"))
            it = tests.find(env);
    }
    if (it == tests.end() && argc > 1) {
        it = tests.find(argv[1]);
        if (it != tests.end()) {
            // What follows the name is the test's own command line.
            argv[1] = argv[0];
            --argc;
            ++argv;
        }
    }
    if (it == tests.end()) {
        std::fprintf(stderr, "usage: %s NAME [options], or start it through the link named NAME; it holds:\n",
            argc > 0 ? argv[0] : "tests");
        for (const auto& t : tests)
            std::fprintf(stderr, "  %s\n", t.first.c_str());
        return 2;
    }
    // The application takes its name from argv[0]: the test's, as it was when
    // each test had an executable of its own.
    static std::string ownName;
    ownName = it->first;
    argv[0] = ownName.data();
    setenv("MOX_TEST_NAME", ownName.c_str(), 1);
    return it->second(argc, argv);
}
