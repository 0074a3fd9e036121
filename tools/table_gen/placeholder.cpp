// Defines one global integer, zero at start, and nothing else.
int table_gen_placeholder;
