// A static program with a constructor of its own, built as the static
// kelrun is: check_runtime.sh must find the constructor, whatever the size
// of a pointer.
#include <unistd.h>

namespace {

int started = 0;

__attribute__((constructor)) void start() { started = 1; }

}  // namespace

int main() { return started == 1 ? 0 : 1; }
