#pragma once
// Media file types by extension (filled in by the file-type work).
