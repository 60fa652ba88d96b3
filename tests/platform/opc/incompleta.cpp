// A stand-in for a wrong or old OPC library: it exports only the connection operation.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) int32_t ConnectOPC(const char*, const char*, int32_t) {
    return 1;
}
