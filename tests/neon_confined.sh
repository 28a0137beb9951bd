#!/usr/bin/env bash
# The goggles binary runs on every ARMv7 hard-float processor, NEON or not: no Advanced SIMD
# instruction and no register d16-d31 (which VFPv3-D16 processors lack) may appear outside the
# NEON kernels, which run only where the processor has NEON. The C library's own NEON
# variants (__memcpy_neon and the like) are chosen by the C library the same way, and the
# unwinder's d16-d31 save and restore run only for frames that used those registers.
# Lists every other function holding one, and fails if there is any.
# Usage: neon_confined.sh <objdump> <binary>...
set -euo pipefail
objdump=$1
shift
status=0
for bin in "$@"; do
    found=$("$objdump" -d --no-show-raw-insn "$bin" | awk '
        function vfp(m) {
            return m ~ /^v(ldr|str|ldm[a-z]*|stm[a-z]*|push|pop|mrs|msr|mov|mov\.(f32|f64|32))$/ ||
                   m ~ /^v(add|sub|mul|div|mla|mls|nmul|nmla|nmls|neg|abs|sqrt|cmp|cmpe|mov)\.f(32|64)$/ ||
                   m ~ /^vcvtr?\.(f32|f64|s32|u32)\.(f32|f64|s32|u32)$/
        }
        /^[0-9a-f]+ <.*>:$/ { fn = substr($2, 2, length($2) - 3); next }
        {
            n = split($0, part, "\t")
            if (n < 3) next
            m = part[2]; ops = part[3]
            sub(/[ \t]+$/, "", m)
            if (m !~ /^v/) next
            simd = 0
            # Quad registers and d16-d31 are Advanced SIMD (or D32) only.
            if (ops ~ /(^|[^a-z0-9_])q[0-9]+([^0-9]|$)/) simd = 1
            if (ops ~ /(^|[^a-z0-9_])d(1[6-9]|2[0-9]|3[01])([^0-9]|$)/) simd = 1
            # VFPv3 itself: loads, stores, moves, arithmetic on f32/f64, conversions, compares;
            # in an IT block with the condition after the name (vsublt.f64).
            bare = m
            if (!vfp(m) && match(m, /(eq|ne|cs|cc|hs|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le)(\.|$)/))
                bare = substr(m, 1, RSTART - 1) substr(m, RSTART + 2)
            if (!vfp(bare)) simd = 1
            if (bare == "vmov" && ops ~ /#/) simd = 1
            if (simd) count[fn]++
        }
        END { for (f in count) printf "%d %s\n", count[f], f }' |
        grep -vE ' (_ZN12_GLOBAL__N_1[0-9]+[a-z_]+_neonE|__[a-z0-9_]+_neon$|__gnu_Unwind_(Save|Restore)_VFP_D_16_to_31$)' |
        sort -rn || true)
    if [ -n "$found" ]; then
        echo "$bin: Advanced SIMD or d16-d31 outside the NEON kernels (count, function):"
        echo "$found"
        status=1
    else
        echo "$bin: NEON only in the NEON kernels"
    fi
done
exit $status
