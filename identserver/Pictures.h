// LoadPictures: makes the ident server's pictures (compiled into its static library) available.
#pragma once

// Registers the ":/pictures" resources; safe to call more than once.
void LoadPictures();
