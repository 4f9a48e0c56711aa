// Returns the constant 2 and depends on no header.
int Stray() {
    return 2;
}
