"""The sections of a results file, for the end-to-end tests' checks."""


def read_sections(path):
    """Section name -> {key: value} (the first value of a repeated key)."""
    sections, current = {}, None
    for line in open(path):
        line = line.rstrip("\n")
        if line.startswith('Content-Type: application/x-Tolvex; name="'):
            current = sections.setdefault(line.split('"')[1], {})
        elif current is not None and "=" in line:
            key, value = line.split("=", 1)
            current.setdefault(key, value)
    return sections
