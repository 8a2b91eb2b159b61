#pragma once

namespace database::sqlite::keptBlocks {

/// SQLite's memory, from the system's allocator, except that a thread keeps the largest block of 128 KiB or more that
/// it has freed, for its next request of a large one. The allocator maps each such block on its own and unmaps it once
/// it is freed, so that a block given back and taken again costs a fault for each of its pages. SQLite does that for
/// each key that it compares with a large row's, several times a statement. To be installed before SQLite's first use;
/// answers whether it was.
bool install();

/// For the thread whose statement has ended: its kept block goes back to the system, so that what a statement took is
/// not held while the thread does other work.
void giveBackTheThreadsBlock();

}  // namespace database::sqlite::keptBlocks
