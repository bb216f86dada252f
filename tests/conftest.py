"""Fixtures shared by the test modules; shared helpers live in helpers.py."""

import pytest

from quelmora import SelfPlayGame


@pytest.fixture
def game():
    return SelfPlayGame()
