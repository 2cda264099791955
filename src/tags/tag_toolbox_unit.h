#pragma once
// Byte and text helpers (filled in by the helper work).
