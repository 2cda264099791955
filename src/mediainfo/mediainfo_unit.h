#pragma once
// Media header reading (filled in by the media header work).
