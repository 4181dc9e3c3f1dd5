# SPDX-License-Identifier: MIT
# What the probe prints, for the shell tests to compare with.

# allocated N: the first N "Allocated" lines.
allocated() {
    local k
    for ((k = 1; k <= $1; k++)); do
        echo "Allocated: $((k * 500))MB"
    done
}
