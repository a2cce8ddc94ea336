// The main of a folder's test executable: it runs the one test it is started
// as, named by the link it was started through. Started under the
// executable's own name, MOX_TEST_NAME (which a test that starts its own
// executable again passes on) or else its first argument names the test. Any
// other name fails, so a stray link never passes as another test.

#include "support/TestMain.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>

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

// The name of the file this process runs, whatever link started it.
std::string executableName()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return std::string();
    path[n] = '\0';
    std::string name = baseName(path, false);
    // The executable was rebuilt while this process ran.
    const std::string deleted = " (deleted)";
    if (name.size() > deleted.size() && name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0)
        name.erase(name.size() - deleted.size());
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
    const std::string startedAs = baseName(argc > 0 ? argv[0] : "", false);
    auto it = tests.find(startedAs);
    const std::string own = executableName();
    const bool underOwnName = !own.empty() && startedAs == own;
    if (it == tests.end() && underOwnName) {
        if (const char* env = std::getenv("MOX_TEST_NAME"))
            it = tests.find(env);
    }
    if (it == tests.end() && underOwnName && argc > 1) {
        it = tests.find(argv[1]);
        if (it != tests.end()) {
            // What follows the name is the test's own command line.
            argv[1] = argv[0];
            --argc;
            ++argv;
        }
    }
    if (it == tests.end()) {
        if (!underOwnName)
            std::fprintf(stderr, "%s: no test of that name in %s\n", startedAs.c_str(), own.c_str());
        std::fprintf(stderr, "usage: %s NAME [options], or start it through the link named NAME; it holds:\n",
            own.empty() ? "tests" : own.c_str());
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
