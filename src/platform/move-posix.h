// The posix half's one shared step: a move that never replaces what stands
// at its target (kobrex-pack's archive without -f, kobrex --keep's members).
#ifndef KOBREX_PLATFORM_MOVE_POSIX_H_
#define KOBREX_PLATFORM_MOVE_POSIX_H_

// Moves `from` in the folder `from_dir` to `to` in `to_dir` (AT_FDCWD for
// the working directory) where nothing stands; false with errno EEXIST when
// something does, or the system's error. Called with the ending signals
// held: its fallbacks make a second name, or an empty placeholder, for a
// moment.
bool MoveWithoutReplacing(int from_dir, const char* from, int to_dir, const char* to);

#endif  // KOBREX_PLATFORM_MOVE_POSIX_H_
