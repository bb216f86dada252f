"""Registers "quelmora/FogChess-v0" with Gymnasium, without importing Gymnasium or the env module.

Gymnasium 1.x loads no plugin entry points, and importing it costs far more than this package, so
`import quelmora_rl` registers the id only when Gymnasium is (or becomes) imported: at once if it
already is, else as soon as Gymnasium's own module has run, through a one-shot import hook.
"""

from __future__ import annotations

import importlib.machinery
import importlib.util
import sys
from types import ModuleType
from typing import TYPE_CHECKING, Any, cast

if TYPE_CHECKING:
    import importlib.abc

ENV_ID = "quelmora/FogChess-v0"
_FRAMEWORK = "gymnasium"


def register() -> None:
    import gymnasium

    if ENV_ID not in gymnasium.registry:
        gymnasium.register(
            id=ENV_ID,
            entry_point="quelmora_rl.gymnasium:FogChessEnv",
            vector_entry_point="quelmora_rl.gymnasium:FogChessVectorEnv",
        )


def register_when_imported() -> None:
    """Registers now if Gymnasium is imported, else once it is; nothing if it is not installed."""
    if _FRAMEWORK in sys.modules:  # imported already, or None: kept from being imported
        if sys.modules[_FRAMEWORK] is not None:
            register()
    elif importlib.util.find_spec(_FRAMEWORK) is not None:
        _remove_hook()
        sys.meta_path.insert(0, _Hook())


class _Hook:
    """A meta path finder (the import system asks it first) that finds Gymnasium through the
    other finders and hands out a loader that registers once Gymnasium's module has run."""

    def find_spec(self, name: str, path: Any = None, target: ModuleType | None = None) -> Any:
        if name != _FRAMEWORK:
            return None
        others = (finder for finder in sys.meta_path if finder is not self and hasattr(finder, "find_spec"))
        spec = next(filter(None, (finder.find_spec(name, path, target) for finder in others)), None)
        if spec is None or spec.loader is None:
            return spec
        spec.loader = cast("importlib.abc.Loader", _RegisteringLoader(spec.loader))
        return spec


class _RegisteringLoader:
    """The import system takes any object with these two methods as a loader (importlib.abc, which
    would say so in a base class, costs more to import than the rest of this package)."""

    def __init__(self, loader: Any) -> None:
        self._loader = loader

    def create_module(self, spec: importlib.machinery.ModuleSpec) -> ModuleType | None:
        created: ModuleType | None = self._loader.create_module(spec)
        return created

    def exec_module(self, module: ModuleType) -> None:
        # The module keeps its own loader, so that its resources and reloads work as without us.
        module.__loader__ = self._loader
        if module.__spec__ is not None:
            module.__spec__.loader = self._loader
        _remove_hook()
        self._loader.exec_module(module)
        register()


def _remove_hook() -> None:
    sys.meta_path[:] = [finder for finder in sys.meta_path if not isinstance(finder, _Hook)]
