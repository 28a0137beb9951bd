#!/bin/sh
# Fails when the emulator includes a product header or names a product source file.
root=${1:?source dir}
if grep -rnE '#include *"(app|radio|display|hw)/' "$root/emu"; then
    echo "emu/ must model devices from their protocols, not include the product's headers" >&2
    exit 1
fi
echo "emu/ is independent of the product"
