// The translation unit that compiles the libraries' shared precompiled headers (kestrow_pch).
