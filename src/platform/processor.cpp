#include "platform.h"

// Compiled for the architecture's baseline in every program (see
// CMakeLists.txt): this code runs before anything that may use the
// instructions the program was built for.

#if defined(__x86_64__) || defined(_M_X64)
#include <cpuid.h>
#define PROCESSOR_X86 1
#endif

#include <cstring>

namespace {

#if defined(PROCESSOR_X86)
// The extended state the system saves on a thread switch (XCR0); 0 when the
// system does not enable XSAVE, which leaves the AVX registers unusable.
uint64_t enabledStateMask(unsigned ecx1) {
    if (!(ecx1 & bit_OSXSAVE)) return 0;
    unsigned eax, edx;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (uint64_t(edx) << 32) | eax;
}
#endif

}  // namespace

ProcessorFeatures processorFeatures() {
    ProcessorFeatures f{};
#if defined(PROCESSOR_X86)
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return f;
    const unsigned signature = eax;
    f.popcnt = ecx & bit_POPCNT;
    // AMD's families 15h to 18h (Bulldozer to Zen 2, and Hygon's Zen)
    // run PEXT as slow microcode.
    int family = (signature >> 8) & 0xf;
    if (family == 0xf) family += (signature >> 20) & 0xff;
    unsigned vendor[4] = {};
    __get_cpuid(0, &vendor[3], &vendor[0], &vendor[2], &vendor[1]);
    const bool amd = !memcmp(vendor, "AuthenticAMD", 12) || !memcmp(vendor, "HygonGenuine", 12);
    f.slowPext = amd && family >= 0x15 && family <= 0x18;
    const uint64_t state = enabledStateMask(ecx);
    const bool avxState = (state & 0x6) == 0x6;                   // SSE and AVX registers
    const bool avx512State = avxState && (state & 0xe0) == 0xe0;  // opmask and ZMM registers
    const bool avx = (ecx & bit_AVX) && avxState;
    if (__get_cpuid_max(0, nullptr) >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        f.bmi2 = (ebx & bit_BMI) && (ebx & bit_BMI2);
        f.avx2 = avx && (ebx & bit_AVX2);
        f.avx512 = f.avx2 && avx512State && (ebx & bit_AVX512F) && (ebx & bit_AVX512BW);
    }
#endif
    return f;
}

const char *missingInstructions(const ProcessorFeatures &has) {
#if defined(VELTRANE_AVX512)
    if (!has.popcnt || !has.bmi2 || !has.avx2) return "POPCNT, BMI2 and AVX2";
    if (!has.avx512) return "AVX-512 (F and BW)";
#elif defined(VELTRANE_PEXT)
    if (!has.popcnt || !has.bmi2 || !has.avx2) return "POPCNT, BMI2 and AVX2";
#elif defined(VELTRANE_POPCNT)
    if (!has.popcnt) return "POPCNT";
#endif
    return nullptr;
}

const char *thisProgramSuffix() {
#if defined(VELTRANE_AVX512)
    return "-avx512";
#elif defined(VELTRANE_PEXT)
    return "-pext";
#elif defined(VELTRANE_POPCNT)
    return "-popcnt";
#else
    return "";
#endif
}

const char *bestProgramSuffix(const ProcessorFeatures &has) {
#if defined(PROCESSOR_X86)
    const bool pext = has.avx2 && has.popcnt && has.bmi2 && !has.slowPext;
    if (pext && has.avx512) return "-avx512";
    if (pext) return "-pext";
    if (has.popcnt) return "-popcnt";
#endif
    return "";
}

bool processorRunsThisProgram(const char *baseName) {
    const ProcessorFeatures has = processorFeatures();
    const char *missing = missingInstructions(has);
    if (!missing) return true;
#if defined(_WIN32)
    const char *extension = ".exe";
#else
    const char *extension = "";
#endif
    fprintf(stderr, "%s%s: this processor lacks %s, which this program is built for; use %s%s%s instead\n", baseName,
            thisProgramSuffix(), missing, baseName, bestProgramSuffix(has), extension);
    fflush(stderr);
    return false;
}
