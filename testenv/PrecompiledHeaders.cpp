// The translation unit that compiles the test programs' shared precompiled headers (kestrow_test_pch).
