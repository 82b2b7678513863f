#!/usr/bin/python3
"""Writes a small ONNX model with the embedding model's inputs and output,
and the vectors numpy expects from it for a few batches of ids.

Kinds:
  plain        input_ids and attention_mask; each token's row of a random table
  token_types  the same plus token_type_ids, whose own table is added
  mixing       each token also gets the mean of the masked tokens' rows, so a
               mask that is ignored or wrong shows in every position
  batch_mixing the same mean taken over the whole batch, so which texts ran
               together in one call shows in every vector

  --cases FILE  a JSON list of batches, each a list of id lists (ragged; padded
                here with --pad); the expected vectors go to --expect FILE as
                one list of vectors per batch.
"""
import argparse
import json

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def build(kind, vocab, hidden, seed):
    rng = np.random.default_rng(seed)
    table = rng.standard_normal((vocab, hidden), dtype=np.float32)
    types = rng.standard_normal((2, hidden), dtype=np.float32)
    inputs = [
        helper.make_tensor_value_info("input_ids", TensorProto.INT64, ["batch", "seq"]),
        helper.make_tensor_value_info("attention_mask", TensorProto.INT64, ["batch", "seq"]),
    ]
    inits = [numpy_helper.from_array(table, "table")]
    nodes = [helper.make_node("Gather", ["table", "input_ids"], ["rows"], axis=0)]
    last = "rows"
    if kind == "token_types":
        inputs.append(helper.make_tensor_value_info("token_type_ids", TensorProto.INT64, ["batch", "seq"]))
        inits.append(numpy_helper.from_array(types, "types"))
        nodes += [
            helper.make_node("Gather", ["types", "token_type_ids"], ["type_rows"], axis=0),
            helper.make_node("Add", ["rows", "type_rows"], ["typed"]),
        ]
        last = "typed"
    if kind in ("mixing", "batch_mixing"):
        axes = [0, 1] if kind == "batch_mixing" else [1]
        inits += [
            numpy_helper.from_array(np.array([2], dtype=np.int64), "axis2"),
            numpy_helper.from_array(np.array(axes, dtype=np.int64), "mix_axes"),
            numpy_helper.from_array(np.array(1.0, dtype=np.float32), "one"),
        ]
        nodes += [
            helper.make_node("Cast", ["attention_mask"], ["maskf"], to=TensorProto.FLOAT),
            helper.make_node("Unsqueeze", ["maskf", "axis2"], ["mask3"]),
            helper.make_node("Mul", ["rows", "mask3"], ["kept"]),
            helper.make_node("ReduceSum", ["kept", "mix_axes"], ["total"], keepdims=1),
            helper.make_node("ReduceSum", ["mask3", "mix_axes"], ["count"], keepdims=1),
            helper.make_node("Max", ["count", "one"], ["count1"]),
            helper.make_node("Div", ["total", "count1"], ["context"]),
            helper.make_node("Add", ["rows", "context"], ["mixed"]),
        ]
        last = "mixed"
    nodes.append(helper.make_node("Identity", [last], ["last_hidden_state"]))
    output = helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, ["batch", "seq", hidden])
    graph = helper.make_graph(nodes, "stand_in", inputs, [output], inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model, table, types


def expected(kind, table, types, batch, pad):
    n = max(len(ids) for ids in batch)
    ids = np.full((len(batch), n), pad, dtype=np.int64)
    mask = np.zeros((len(batch), n), dtype=np.float32)
    for i, row in enumerate(batch):
        ids[i, : len(row)] = row
        mask[i, : len(row)] = 1
    hidden = table[ids]
    if kind == "token_types":
        hidden = hidden + types[np.zeros_like(ids)]
    if kind in ("mixing", "batch_mixing"):
        axes = (0, 1) if kind == "batch_mixing" else (1,)
        total = (hidden * mask[:, :, None]).sum(axis=axes, keepdims=True, dtype=np.float32)
        count = np.maximum(mask[:, :, None].sum(axis=axes, keepdims=True), np.float32(1))
        hidden = hidden + total / count
    pooled = (hidden * mask[:, :, None]).sum(axis=1, dtype=np.float32)
    pooled = pooled / np.maximum(mask.sum(axis=1, keepdims=True), np.float32(1e-9))
    norm = np.sqrt((pooled * pooled).sum(axis=1, keepdims=True, dtype=np.float32)) + np.float32(1e-12)
    return (pooled / norm).astype(np.float32)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--out", required=True)
    p.add_argument("--kind", choices=["plain", "token_types", "mixing", "batch_mixing"], default="plain")
    p.add_argument("--vocab", type=int, default=1000)
    p.add_argument("--hidden", type=int, default=384)
    p.add_argument("--seed", type=int, default=7)
    p.add_argument("--pad", type=int, default=1)
    p.add_argument("--cases")
    p.add_argument("--expect")
    a = p.parse_args()
    model, table, types = build(a.kind, a.vocab, a.hidden, a.seed)
    onnx.save(model, a.out)
    if a.cases:
        with open(a.cases) as f:
            batches = json.load(f)
        out = [expected(a.kind, table, types, b, a.pad).tolist() for b in batches]
        with open(a.expect, "w") as f:
            json.dump(out, f)


if __name__ == "__main__":
    main()
