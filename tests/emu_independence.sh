#!/bin/sh
# Fails when the emulator includes a product header or names a product file: any include,
# quoted or angle, plain or through ../, and any path into app/, radio/, display/ or hw/, in
# emu's sources, headers, scenes and CMakeLists.txt. Its README may speak of the program.
root=${1:?source dir}
# A product directory as a path's first component or after a /: "app/x.h", <hw/keys.h>,
# "../radio/x.h", ${CMAKE_SOURCE_DIR}/display/x.cpp.
product_path='(^|[^[:alnum:]_.-])(app|radio|display|hw)/'
if grep -rnE --exclude='*.md' "$product_path" "$root/emu"; then
    echo "emu/ must model devices from their protocols, not include or build the product's files" >&2
    exit 1
fi
echo "emu/ is independent of the product"
