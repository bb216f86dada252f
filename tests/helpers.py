"""Small helpers shared by the test modules."""


def readable_id(value):
    """A test id from the value's repr, or pytest's own (argument name and position) where the repr
    names a memory address, which differs between processes (parallel runs compare the ids)."""
    text = repr(value)
    return None if " at 0x" in text else text
