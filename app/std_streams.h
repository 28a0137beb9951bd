// The standard descriptors 0, 1 and 2.
//
// A launcher may start rfscan with them closed; the first device it opens would then get one,
// and its diagnostics would be written into that device. Main thread, at the very start,
// before anything is opened.
#pragma once

// Puts each of 0, 1 and 2 that is closed on /dev/null (read and write). Returns 0, or -1 when
// one of them is closed and /dev/null cannot be opened on it; nothing else is touched.
int std_streams_ensure();
