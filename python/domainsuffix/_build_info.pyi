# The module is written by the build (cmake/join_build_info.cmake, from the runs of
# suffix_table_gen and case_gen); these are its names.

LIST_FILE: str
LIST_VERSION: str | None
LIST_CHECKSUM: str
RULES: dict[str, dict[str, int]]
NODES: int
EDGES: int
LABEL_BYTES: int
TABLE_BYTES: int
LIST_DATE: str | None
LIST_COMMIT: str | None
UNICODE_VERSION: str
