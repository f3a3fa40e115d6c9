#pragma once

// The operating system's major version: on Linux, the kernel's major version (0 when unknown).
int OsMajorVersion();
