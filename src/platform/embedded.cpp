#include "platform.h"

// The default network, copied into the program by the assembler. Each
// object format names its read-only section in its own way; WebAssembly's
// also wants every data symbol typed and sized.

#if defined(VELTRANE_EMBEDDED_NETWORK)

#if defined(__wasm__)
asm(".section .rodata.veltraneEmbeddedNetwork,\"\",@\n"
    ".p2align 6\n"
    ".globl veltraneEmbeddedNetwork\n"
    ".type veltraneEmbeddedNetwork,@object\n"
    "veltraneEmbeddedNetwork:\n"
    ".incbin \"" VELTRANE_EMBEDDED_NETWORK "\"\n"
    ".size veltraneEmbeddedNetwork, . - veltraneEmbeddedNetwork\n"
    ".globl veltraneEmbeddedNetworkEnd\n"
    ".type veltraneEmbeddedNetworkEnd,@object\n"
    "veltraneEmbeddedNetworkEnd:\n"
    ".byte 0\n"
    ".size veltraneEmbeddedNetworkEnd, 1\n"
    ".text\n");
#else
#if defined(_WIN32)
#define EMBED_SECTION ".section .rdata,\"dr\"\n"
#else
#define EMBED_SECTION ".section .rodata\n"
#endif
asm(EMBED_SECTION ".balign 64\n"
                  ".global veltraneEmbeddedNetwork\n"
                  "veltraneEmbeddedNetwork:\n"
                  ".incbin \"" VELTRANE_EMBEDDED_NETWORK "\"\n"
                  ".global veltraneEmbeddedNetworkEnd\n"
                  "veltraneEmbeddedNetworkEnd:\n"
                  ".byte 0\n"
                  ".text\n");
#endif
extern "C" const uint8_t veltraneEmbeddedNetwork[];
extern "C" const uint8_t veltraneEmbeddedNetworkEnd[];

const uint8_t *embeddedNetworkBytes(size_t *size) {
    *size = (size_t)(veltraneEmbeddedNetworkEnd - veltraneEmbeddedNetwork);
    return veltraneEmbeddedNetwork;
}

#else

const uint8_t *embeddedNetworkBytes(size_t *size) {
    *size = 0;
    return nullptr;
}

#endif
