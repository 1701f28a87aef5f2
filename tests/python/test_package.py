"""The package as users import it: its version, and type hints that match
what the compiled module holds."""

from __future__ import annotations

import ast
import inspect
import os
from pathlib import Path

import pellucine
from pellucine import _pellucine


def test_the_version_is_the_products():
    assert pellucine.__version__ == os.environ["PELLUCINE_PROJECT_VERSION"]


def _stub() -> ast.Module:
    return ast.parse((Path(_pellucine.__file__).parent / "_pellucine.pyi").read_text())


def _public(names) -> set:
    return {name for name in names if not name.startswith("_")}


def test_the_stub_names_what_the_compiled_module_holds():
    stub = _stub()
    classes = {node.name: node for node in stub.body if isinstance(node, ast.ClassDef)}
    assert _public(classes) == _public(name for name in dir(_pellucine) if inspect.isclass(getattr(_pellucine, name)))
    for name, node in classes.items():
        members = set()
        for item in node.body:
            if isinstance(item, ast.FunctionDef):
                members.add(item.name)
            elif isinstance(item, ast.AnnAssign):
                members.add(item.target.id)
        compiled = getattr(_pellucine, name)
        assert _public(members) == _public(vars(compiled)), name
        # Each method's arguments, by name, as the binding declares them.
        for item in node.body:
            if isinstance(item, ast.FunctionDef) and item.name in ("__init__",) + tuple(_public(vars(compiled))):
                stub_arguments = [a.arg for a in item.args.args[1:]]
                signature = getattr(compiled, item.name).__doc__.splitlines()[0]
                for argument in stub_arguments:
                    assert f"{argument}:" in signature, f"{name}.{item.name}: {signature}"


def test_the_public_face_is_documented_and_typed():
    assert pellucine.__doc__ and set(pellucine.__all__) == {"Pellucine", "__version__"}
    for name, member in vars(pellucine.Pellucine).items():
        if name.startswith("_") and name != "__init__":
            continue
        function = member.fget if isinstance(member, property) else member
        assert function.__doc__ or name == "__init__", name
        assert "return" in function.__annotations__, name
