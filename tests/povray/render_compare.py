#!/usr/bin/env python3
# Renders a fixed POV-Ray scene once with a model as given and once with what
# tricrunch made of it, and compares the two images pixel by pixel.
"""usage: render_compare.py --tricrunch BIN --meshgen BIN CASE

CASE is one of the names in CASES below. Exit status 0: every path matched;
1: a mismatch or a failed command; 77: skipped (povray, or the example scene
the case needs, is not installed).
"""
import argparse
import glob
import gzip
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
WIDTH, HEIGHT = 160, 120

# Where Debian's povray-examples package puts the example scenes.
EXAMPLE_ROOTS = sorted(glob.glob("/usr/share/doc/povray*/examples")) + ["/usr/share/povray-3.7/scenes"]

# Meshgen's mesh blocks carry exactly this texture; the tool's output gets it
# from the enclosing union, so both renders shade with the same texture.
MESHGEN_TEXTURE = "texture { pigment { color rgb <0.8, 0.7, 0.5> } }"

# POV-Ray builds mesh2 blocks into its triangle store in another way than mesh
# blocks, and -p2 of a mesh that mixes flat and smooth triangles writes two
# mesh2 blocks, so a ray that meets a shared edge exactly may resolve to the
# other triangle or block (meshgen's torus as mesh shows one dark pixel that
# the same data as mesh2 does not, whoever writes the mesh2). Such a pixel is
# accepted only when none of its 4-neighbours differs as well (a wrong
# triangle or vertex shows as a patch of pixels), and at most this many:
EDGE_PIXELS = 12

# -o lets a normal take over a point whose direction differs by at most the
# tolerance at length 10. The default 0.001 changes no normal of these models,
# so the path uses 0.05, which merges hundreds; the shading then moves by a
# level here and there: at most this many levels, in at most this many pixels.
OPTIMIZE = "-o0.05"
NORMAL_LEVELS, NORMAL_PIXELS = 2, 1000

# The tool's transformations against POV-Ray's own transforms: the same
# numbers reach the points through different rounding, so silhouette and
# shadow edges may move. At most this many pixels may differ, by any amount.
TRANSFORM_PIXELS = 12


def fail(message):
    print("FAILED: " + message)
    sys.exit(1)


def skip(message):
    print("SKIPPED: " + message)
    sys.exit(SKIP)


class Case:
    def __init__(self, work, tool, meshgen):
        self.work, self.tool, self.meshgen = work, tool, meshgen
        self.failures = 0
        self.texture = MESHGEN_TEXTURE

    def path(self, name):
        return os.path.join(self.work, name)

    def fresh(self):
        """Removes the outputs of the path before, so that a run that writes
        nothing cannot pass on a stale file."""
        for name in ("a.tzk", "a.inc"):
            if os.path.exists(self.path(name)):
                os.remove(self.path(name))

    def run_tool(self, *args):
        """Runs tricrunch in the work folder; returns its standard error."""
        result = subprocess.run([self.tool, "-y", *args], cwd=self.work,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if result.returncode != 0:
            fail("tricrunch %s: status %d\n%s" % (" ".join(args), result.returncode, result.stderr))
        return result.stderr

    def limits(self, options, infile, transformations=()):
        """Bounding box the tool reports with -b- after the transformations."""
        err = subprocess.run([self.tool, *options, "-p", infile, *transformations, "-b-"], cwd=self.work,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True).stderr
        found = re.findall(r"(Min|Max) = <([^>]*)>", err)
        if len(found) < 2:
            fail("no limits reported for %s:\n%s" % (infile, err))
        corner = {}
        for key, text in found[-2:]:
            corner[key] = [float(v) for v in text.split(",")]
        return corner["Min"], corner["Max"]

    def generate(self, name, *args):
        with open(self.path(name), "w") as out:
            subprocess.run([self.meshgen, *args], stdout=out, stderr=subprocess.DEVNULL, check=True)
        return name

    def render(self, name, geometry, box):
        """Renders the fixed scene around `geometry` and returns the image."""
        (x0, y0, z0), (x1, y1, z1) = box
        c = ((x0 + x1) / 2, (y0 + y1) / 2, (z0 + z1) / 2)
        r = max(math.dist(box[0], box[1]) / 2, 1e-6)

        def at(dx, dy, dz):
            return "<%r, %r, %r>" % (c[0] + r * dx, c[1] + r * dy, c[2] + r * dz)

        scene = "\n".join([
            "#version 3.7;",
            "global_settings { assumed_gamma 1.0 }",
            "background { rgb <0.1, 0.1, 0.15> }",
            "camera { location %s look_at %s angle 45 right x*%d/%d }"
            % (at(1.1, 1.0, -2.2), at(0, 0, 0), WIDTH, HEIGHT),
            "light_source { %s rgb 1 }" % at(3, 5, -4),
            "light_source { %s rgb 0.35 shadowless }" % at(-4, 1, -2),
            "#declare RC_Texture = %s" % self.texture,
            geometry, ""])
        with open(self.path(name + ".pov"), "w") as f:
            f.write(scene)
        return self.render_file(name + ".pov")

    def render_file(self, pov):
        """Renders the scene file `pov` of the work folder as it stands."""
        image = os.path.splitext(pov)[0] + ".ppm"
        if os.path.exists(self.path(image)):
            os.remove(self.path(image))
        cmd = ["povray", "+I" + pov, "+O" + image, "+FP", "+W%d" % WIDTH,
               "+H%d" % HEIGHT, "-D", "-A", "-V", "+WT2"]
        result = subprocess.run(cmd, cwd=self.work, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, errors="replace")
        if result.returncode != 0 or not os.path.exists(self.path(image)):
            log = result.stdout
            log = log[log.find("==== [Parsing"):] if "==== [Parsing" in log else log[-3000:]
            fail("povray rejected %s (status %d):\n%s" % (pov, result.returncode, log))
        return read_ppm(self.path(image))

    def compare(self, label, reference, image, rule="exact"):
        differing, worst = diff(reference, image)
        ok, note = True, ""
        if rule == "exact":
            ok = not differing
        elif rule == "edges":
            clustered = [p for p in differing if any(q in differing for q in neighbours(p))]
            ok = not clustered and len(differing) <= EDGE_PIXELS
            note = " (isolated edge pixels allowed: %d, %d with a differing neighbour)" % (
                EDGE_PIXELS, len(clustered))
        elif rule == "normals":
            ok = worst <= NORMAL_LEVELS and len(differing) <= NORMAL_PIXELS
            note = " (allowed: %d pixels by %d levels)" % (NORMAL_PIXELS, NORMAL_LEVELS)
        elif rule == "normals edges":
            # Both at once: shading moved a little, and a few isolated edge
            # pixels (told apart by a difference above the shading levels).
            edges = {p for p in differing if level(reference, image, p) > NORMAL_LEVELS}
            clustered = [p for p in edges if any(q in edges for q in neighbours(p))]
            ok = not clustered and len(edges) <= EDGE_PIXELS and len(differing) <= NORMAL_PIXELS
            note = " (allowed: %d pixels by %d levels, and %d isolated edge pixels: %d, %d with a neighbour)" % (
                NORMAL_PIXELS, NORMAL_LEVELS, EDGE_PIXELS, len(edges), len(clustered))
        elif rule == "transform":
            ok = len(differing) <= TRANSFORM_PIXELS
            note = " (allowed: %d pixels)" % TRANSFORM_PIXELS
        print("%-4s %-34s %5d pixels differ, largest channel difference %3d%s"
              % ("ok" if ok else "FAIL", label, len(differing), worst, note))
        if not ok:
            self.failures += 1

    def check(self, label, ok, what):
        """A check of the output's text, reported and counted as a render."""
        print("%-4s %-34s %s" % ("ok" if ok else "FAIL", label, what))
        if not ok:
            self.failures += 1


def read_ppm(path):
    """(width, height, raster) of a binary PPM; the header's comments (which
    hold the render date) are ignored."""
    data = open(path, "rb").read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or fields[3] != b"255":
        fail("%s: not an 8-bit binary PPM" % path)
    w, h = int(fields[1]), int(fields[2])
    return w, h, data[pos + 1:pos + 1 + 3 * w * h]


def diff(a, b):
    """The set of (x, y) whose pixels differ, and the largest channel difference."""
    if a[:2] != b[:2] or len(a[2]) != len(b[2]):
        fail("image sizes differ")
    w, raster_a, raster_b = a[0], a[2], b[2]
    differing, worst = set(), 0
    if raster_a == raster_b:
        return differing, worst
    for i in range(0, len(raster_a), 3):
        d = max(abs(raster_a[i + k] - raster_b[i + k]) for k in range(3))
        if d:
            differing.add(((i // 3) % w, (i // 3) // w))
            worst = max(worst, d)
    return differing, worst


def level(a, b, p):
    """The largest channel difference of pixel p."""
    i = 3 * (p[1] * a[0] + p[0])
    return max(abs(a[2][i + k] - b[2][i + k]) for k in range(3))


def neighbours(p):
    x, y = p
    return ((x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1))


def covered(image):
    """Share of the pixels that are not background: a test whose renders show
    nothing would pass vacuously."""
    w, h, raster = image
    background = raster[0:3]
    other = sum(1 for i in range(0, len(raster), 3) if raster[i:i + 3] != background)
    return other / (w * h)


def union_of(include):
    return 'union { #include "%s" texture { RC_Texture } }' % include


def mesh_paths(case, infile, options, original, box, smooth, mesh2=False):
    """Renders every mesh path of the tool against the original render.
    `original` is the POV-Ray text that places the original geometry. POV-Ray
    builds mesh and mesh2 blocks differently, so the paths whose output is of
    the other kind than the original (`mesh2`: the original is mesh2 blocks of
    one kind) may show isolated edge pixels; those of the same kind match."""
    mesh_rule, mesh2_rule = ("edges", "exact") if mesh2 else ("exact", "edges")
    reference = case.render("original", original, box)
    if covered(reference) < 0.05:
        fail("the model covers almost none of the image; the scene framing is wrong")
    paths = [
        ("-p", [[*options, "-p", infile, "a.inc"]], mesh_rule),
        ("TZK1, -c -p", [[*options, infile, "a.tzk"], ["-c", "-p", "a.tzk", "a.inc"]], mesh_rule),
        ("-x, -c -p", [[*options, "-x", infile, "a.tzk"], ["-c", "-p", "a.tzk", "a.inc"]], mesh_rule),
        ("-p2", [[*options, "-p2", infile, "a.inc"]], mesh2_rule),
        ("-x, -c -p2", [[*options, "-x", infile, "a.tzk"], ["-c", "-p2", "a.tzk", "a.inc"]], mesh2_rule),
    ]
    for label, commands, rule in paths:
        case.fresh()
        for args in commands:
            case.run_tool("-q", *args)
        case.compare(label, reference, case.render("out", union_of("a.inc"), box), rule)
    case.fresh()
    report = case.run_tool(*options, OPTIMIZE, "-p", infile, "a.inc")
    removed = sum(int(n) for n in re.findall(r"(\d+) points removed", report))
    if smooth and not removed:
        fail("%s merged no normal, so its path would test nothing:\n%s" % (OPTIMIZE, report))
    rule = ("normals edges" if smooth else "edges") if mesh2 else ("normals" if smooth else "exact")
    case.compare("%s -p (%d points removed)" % (OPTIMIZE, removed), reference,
                 case.render("out", union_of("a.inc"), box), rule)


def meshgen_case(kind, blocks, triangles=20000):
    def run(case):
        infile = case.generate("model.inc", "-t", str(triangles), "-k", kind, "-m", str(blocks))
        # meshgen declares Part1, Part2, ... and places none of them.
        parts = " ".join("object { Part%d }" % (i + 1) for i in range(blocks))
        original = '#include "%s"\nunion { %s texture { RC_Texture } }' % (infile, parts)
        mesh_paths(case, infile, [], original, case.limits([], infile), smooth=kind != "flat")
    return run


def meshgen_mesh2_case(kind, blocks, spelling, triangles=20000):
    """A mesh2 model with uv (and normals when smooth) against the tool's
    output; the scene's texture has no uv_mapping, so uv leaves the picture
    alone. meshgen's texture_list holds the block's own texture."""
    def run(case):
        infile = case.generate("model.inc", "-t", str(triangles), "-k", kind, "-m", str(blocks),
                               "-f", "mesh2", *spelling)
        parts = " ".join("object { Part%d }" % (i + 1) for i in range(blocks))
        original = '#include "%s"\nunion { %s texture { RC_Texture } }' % (infile, parts)
        mesh_paths(case, infile, [], original, case.limits([], infile), smooth=kind != "flat", mesh2=True)
    return run


def example_file(case, relative):
    """An example scene file of povray-examples, read where it is installed
    (a compressed copy is unpacked into the work folder)."""
    for root in EXAMPLE_ROOTS:
        name = os.path.join(root, relative)
        if os.path.isfile(name):
            return name
        if os.path.isfile(name + ".gz"):
            target = case.path(os.path.basename(relative))
            with gzip.open(name + ".gz", "rb") as src, open(target, "wb") as dst:
                shutil.copyfileobj(src, dst)
            return target
    skip("%s of povray-examples is not installed" % relative)


def chess_case(case):
    # Two mesh blocks mixing triangle and smooth_triangle, textured by name.
    infile = example_file(case, "objects/chess.inc")
    original = "\n".join(["#declare WHITE_KNIGHT_1 = texture { RC_Texture }",
                          "#declare BLACK_ROOK_1 = texture { RC_Texture }",
                          'union { #include "%s" }' % infile])
    mesh_paths(case, infile, [], original, case.limits([], infile), smooth=True)


def teapot_triangles_case(case):
    # Bare triangle items with no mesh keyword: the tool needs -m.
    infile = example_file(case, "advanced/teapot/teapot_tri.inc")
    original = 'union { mesh { #include "%s" } texture { RC_Texture } }' % infile
    mesh_paths(case, infile, ["-m"], original, case.limits(["-m"], infile), smooth=False)


def patch_paths(case, infile, original):
    box = case.limits(["-b"], infile)
    reference = case.render("original", original, box)
    if covered(reference) < 0.05:
        fail("the model covers almost none of the image; the scene framing is wrong")
    for label, commands in [
        ("-b -p", [["-b", "-p", infile, "a.inc"]]),
        ("-b TZK2, -c -p", [["-b", infile, "a.tzk"], ["-c", "-p", "a.tzk", "a.inc"]]),
    ]:
        case.fresh()
        for args in commands:
            case.run_tool("-q", *args)
        case.compare(label, reference, case.render("out", union_of("a.inc"), box))


def meshgen_patches_case(case):
    infile = case.generate("model.inc", "-p", "64")
    # meshgen textures every patch white; the original keeps that texture.
    original = 'union { #include "%s" }' % infile
    case.texture = "texture { pigment { color rgb 1 } }"
    patch_paths(case, infile, original)


def teapot_patches_case(case):
    # The teapot gives its flatness as a declared identifier, which the tool
    # does not evaluate: it reads a copy with the value put in its place.
    source = example_file(case, "advanced/teapot/teapot.inc")
    text = open(source).read()
    value = re.search(r"#declare\s+Flat_Enough\s*=\s*([0-9.eE+-]+)", text)
    if not value:
        fail("%s no longer declares Flat_Enough as a number" % source)
    with open(case.path("teapot_numbers.inc"), "w") as f:
        f.write(re.sub(r"flatness\s+Flat_Enough", "flatness " + value.group(1), text))
    original = "\n".join(["#declare Teapot_Texture = texture { RC_Texture }",
                          "#declare Teapot_Orientation = <0, 0, 0>;",
                          '#include "%s"' % source])
    patch_paths(case, "teapot_numbers.inc", original)


def transform_case(case):
    """The tool's transformations against the same ones written as POV-Ray
    transforms on the original model."""
    infile = case.generate("model.inc", "-t", "12000", "-k", "mixed", "-m", "2")
    parts = "object { Part1 } object { Part2 }"
    (x0, y0, z0), (x1, y1, z1) = case.limits([], infile)
    # -swapyz -b2 -cb: exchange y and z, centre, scale the largest side to 2,
    # then lift the lowest point to y = 0.
    lo, hi = (x0, z0, y0), (x1, z1, y1)
    centre = [(a + b) / 2 for a, b in zip(lo, hi)]
    s = 2 / max(b - a for a, b in zip(lo, hi))
    swap_yz = ("matrix <1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0> translate <%r, %r, %r> scale %r "
               "translate <0, %r, 0>" % (-centre[0], -centre[1], -centre[2], s, (hi[1] - lo[1]) * s / 2))
    # Mirror x, turn half a radian about the y axis (the tool turns the same
    # way as POV-Ray's rotate about y), scale and move.
    angle = 0.5
    mirror = "scale <-1, 1, 1> rotate y*%r scale 2.5 translate <1, -5, 2.5>" % math.degrees(angle)
    for label, transformations, pov in [
        ("-swapyz -b2 -cb", ["-swapyz", "-b2", "-cb"], swap_yz),
        ("-swapxx -r -s2.5 -t1,-5,2.5", ["-swapxx", "-r%r,0,0,0,0,1,0" % angle, "-s2.5", "-t1,-5,2.5"], mirror),
    ]:
        box = case.limits([], infile, transformations)
        original = '#include "%s"\nunion { %s texture { RC_Texture } %s }' % (infile, parts, pov)
        reference = case.render("original", original, box)
        if covered(reference) < 0.05:
            fail("the model covers almost none of the image; the scene framing is wrong")
        case.fresh()
        case.run_tool("-q", "-p", infile, "a.inc", *transformations)
        case.compare(label, reference, case.render("out", union_of("a.inc"), box), "transform")


# -k replaces these blocks where they stand and passes every other byte through.
MESH_BLOCKS = ("mesh", "mesh2")
PATCH_BLOCKS = ("bicubic_patch",)


def skip_text(text, i):
    """Where the comment or string that starts at i ends (i when none does)."""
    if text.startswith("//", i):
        j = text.find("\n", i)
        return len(text) if j < 0 else j + 1
    if text.startswith("/*", i):
        j = text.find("*/", i + 2)
        return len(text) if j < 0 else j + 2
    if text.startswith('"', i):
        j = i + 1
        while j < len(text) and text[j] != '"':
            j += 2 if text[j] == "\\" else 1
        return j + 1
    return i


def past_braces(text, i):
    """Where the brace pair that opens at i ends."""
    depth = 0
    while i < len(text):
        j = skip_text(text, i)
        if j != i:
            i = j
            continue
        depth += {"{": 1, "}": -1}.get(text[i], 0)
        i += 1
        if depth == 0:
            break
    return i


def block_opening(keywords):
    return re.compile(r"(?:%s)\s*\{" % "|".join(keywords))


def block_spans(text, keywords):
    """(start, end) of each block that one of the keywords opens, from the
    keyword past its closing brace; comments and strings are passed over."""
    word, opening = re.compile(r"[A-Za-z_]\w*"), block_opening(keywords)
    spans, i = [], 0
    while i < len(text):
        j = skip_text(text, i)
        if j != i:
            i = j
            continue
        name = word.match(text, i)
        if not name:
            i += 1
            continue
        block = name.group() in keywords and opening.match(text, i)
        if block:
            i = past_braces(text, block.end() - 1)
            spans.append((name.start(), i))
        else:
            i = name.end()
    return spans


def kept_around_blocks(source, output, keywords):
    """Whether the output is the source with each of its blocks replaced by
    one block of the same keywords, every other byte the same."""
    spans = block_spans(source, keywords)
    cuts = [0] + [p for span in spans for p in span] + [len(source)]
    pieces = [source[cuts[k]:cuts[k + 1]] for k in range(0, len(cuts), 2)]
    opening, pos = block_opening(keywords), 0
    for k, piece in enumerate(pieces):
        if k:
            block = opening.match(output, pos)
            if not block:
                return False
            pos = past_braces(output, block.end() - 1)
        if not output.startswith(piece, pos):
            return False
        pos += len(piece)
    return pos == len(output)


def kept_paths(case, infile, scenes, options=(), keywords=MESH_BLOCKS, outputs=("-p", "-p2")):
    """-k on a scene file. `scenes` are (label, render) pairs; render(stem,
    file) renders the scene that uses `file` and returns the image. Each
    output is rendered against the original in every scene, its text between
    the blocks must be the input's, and the same command on it must give it
    back byte for byte. With both outputs, each is also made from the other's
    (mesh2 back to mesh, mesh to mesh2)."""
    ext = os.path.splitext(infile)[1]

    def read(name):
        # latin-1 maps every byte to one character, so the text compares byte for byte.
        with open(case.path(name), encoding="latin-1") as f:
            return f.read()
    references = []
    for k, (label, render) in enumerate(scenes):
        reference = render("original%d" % k, infile)
        if covered(reference) < 0.05:
            fail("the model covers almost none of the image (%s); the scene framing is wrong" % label)
        references.append(reference)
    stem = {output: "kept" + output[1:] for output in outputs}
    paths = [(None, output) for output in outputs]
    if len(outputs) == 2:
        paths += [(outputs[1], outputs[0]), (outputs[0], outputs[1])]
    for before, output in paths:
        args = [*options, "-k", output]
        label = " ".join(args)
        source, target = infile, stem[output] + ext
        if before:
            label = "-k %s, then %s" % (before, label)
            source, target = stem[before] + ext, stem[before] + stem[output][4:] + ext
        for name in (target, "again" + ext):
            if os.path.exists(case.path(name)):
                os.remove(case.path(name))
        case.run_tool("-q", *args, source, target)
        case.run_tool("-q", *args, target, "again" + ext)
        made = read(target)
        case.check(label, kept_around_blocks(read(source), made, keywords), "text between the blocks kept")
        case.check(label, read("again" + ext) == made, "same command on the output gives it back")
        for k, (scene, render) in enumerate(scenes):
            case.compare(label + (" (%s)" % scene if len(scenes) > 1 else ""),
                         references[k], render("%s_%d" % (os.path.splitext(target)[0], k), target))


def placed(case, box, place, label="scene"):
    """A scene for kept_paths: the fixed scene around place(include)."""
    return label, lambda stem, include: case.render(stem, place(include), box)


# Declared meshes that the scene places. The uv-mapped checks and stripes are
# small enough that a uv pair given to the wrong corner shows, and the plain
# colours tell the textures of a face and of its corners apart.
KEPT_UV_SCENE = """\
// Textures first: the blocks name them.
#declare Check = texture { uv_mapping pigment { checker rgb <0.9, 0.3, 0.1> rgb <0.1, 0.4, 0.9> scale 0.25 } }
#declare Stripe = texture { uv_mapping pigment { gradient x color_map { [0.5 rgb <0.9, 0.9, 0.2>] [0.5 rgb <0.2, 0.7, 0.3>] } scale 0.3 } }
#declare Red = texture { pigment { rgb <0.9, 0.1, 0.1> } }
#declare Green = texture { pigment { rgb <0.1, 0.8, 0.2> } }
#declare Blue = texture { pigment { rgb <0.1, 0.2, 0.9> } }

/* uv_indices that name other entries than face_indices; a texture a face */
#declare Tiles = mesh2 {
  vertex_vectors { 4, <0, 0, 0>, <1, 0, 0>, <1, 1, 0>, <0, 1, 0> }
  uv_vectors { 5, <0, 0>, <1, 0>, <1, 1>, <0, 1>, <0.5, 1.6> }
  texture_list { 2, texture { Check } texture { Stripe } }
  face_indices { 2, <0, 1, 2>, 0, <0, 2, 3>, 1 }
  uv_indices { 2, <3, 0, 4>, <1, 2, 0> }
}
// uv_vectors and normal_vectors without their index lists: the face indices
// name them too; the face without a texture index takes the block's texture
#declare Sheet = mesh2 {
  vertex_vectors { 4, <0, 0, 0>, <1, 0, 0>, <1, 1, 0>, <0, 1, 0> }
  normal_vectors { 4, <0, 0, -1>, <0.5, 0, -1>, <0.5, 0.5, -1>, <0, 0.5, -1> }
  uv_vectors { 4, <0, 0>, <1.5, 0.2>, <1, 1>, <0.1, 0.8> }
  texture_list { 1, texture { Stripe } }
  face_indices { 2, <0, 1, 2>, <2, 3, 0>, 0 }
  texture { Check }
}
// Three texture indices a face: the corners' textures blend. A mesh
// triangle names textures by identifier only, so under -p this stays mesh2.
#declare Blend = mesh2 {
  vertex_vectors { 4, <0, 0, 0>, <1, 0, 0>, <1, 1, 0>, <0, 1, 0> }
  texture_list { 3, texture { Red } texture { Green } texture { pigment { rgb <0.7, 0.2, 0.9> } } }
  face_indices { 2, <0, 1, 2>, 0, 1, 2, <0, 2, 3>, 2, 0, 1 }
}
// uv and a texture per triangle, three textures on one, a smooth triangle
// among flat ones, and a bare triangle that takes the block's texture
#declare Fan = mesh {
  triangle { <0, 0, 0>, <1, 0, 0>, <1, 1, 0> uv_vectors <0, 0>, <1, 0>, <1, 1> texture { Check } }
  triangle { <0, 0, 0>, <1, 1, 0>, <0, 1, 0> uv_vectors <0.2, 0.1>, <0.9, 1.3>, <0, 1> texture { Stripe } }
  triangle { <1, 0, 0>, <2, 0, 0>, <1, 1, 0> texture_list { Red Green Blue } }
  smooth_triangle { <1, 1, 0>, <0, 0, -1>, <2, 0, 0>, <0.6, 0, -1>, <2, 1, 0>, <0, 0.6, -1>
                    uv_vectors <0, 0>, <1, 0.5>, <0, 1> texture { Check } }
  triangle { <0, 1, 0>, <1, 1, 0>, <0.5, 1.5, 0> }
  texture { Stripe }
}
"""


def kept_uv_case(case):
    with open(case.path("scene.inc"), "w") as f:
        f.write(KEPT_UV_SCENE)

    def place(include):
        return "\n".join(['#include "%s"' % include,
                          "object { Tiles translate <-1.1, 0, 0> }",
                          "object { Sheet }",
                          "object { Blend translate <-1.1, -1.1, 0> }",
                          "object { Fan translate <0, -1.6, 0> }"])
    kept_paths(case, "scene.inc", [placed(case, ((-1.1, -1.6, 0), (2, 1, 0)), place)])


# Meshes as CSG solids, blocks in a union and on both sides of a quality
# switch, and blocks holding textures, transforms, directives and a macro
# call besides their triangles. The scene sets Quality before it includes the
# file, so each branch of the switch is rendered; the floor takes shadows, so
# a lost no_shadow shows.
KEPT_CSG_SCENE = """\
#ifndef (Quality) #declare Quality = 1; #end
#macro Seam() translate <0, 0.05, 0> #end
#declare Warm = texture { pigment { rgb <0.9, 0.55, 0.2> } finish { phong 0.6 } }
#declare Cool = texture { pigment { rgb <0.25, 0.5, 0.9> } }

// Without its inside_vector the mesh has no inside and the intersection is empty.
#declare Tetra = mesh {
  triangle { <0, 0, 0>, <1, 0, 0>, <0, 1, 0> }
  triangle { <0, 0, 0>, <0, 1, 0>, <0, 0, 1> }
  triangle { <0, 0, 0>, <0, 0, 1>, <1, 0, 0> }
  triangle { <1, 0, 0>, <0, 1, 0>, <0, 0, 1> }
  inside_vector <0.3, 0.5, 0.7>
  texture { Warm }
  scale 1.6 rotate y*-40 Seam()
}
#declare Core = intersection {
  object { Tetra }
  sphere { <0.5, 0.5, 0.5>, 0.6 rotate y*-40 Seam() texture { Cool } }
}

// Without its inside_vector the box keeps its corner.
#declare Cutter = mesh2 {
  vertex_vectors { 4, <0, 0, 0>, <-1.2, 0, 0>, <0, -1.2, 0>, <0, 0, 1.2> }
  face_indices { 4, <0, 1, 2>, <0, 2, 3>, <0, 3, 1>, <1, 3, 2> }
  inside_vector <0.3, 0.5, 0.7>
  texture { Warm }
  translate <0.9, 0.9, -0.9>
}
#declare Carved = difference {
  box { <-0.6, -0.6, -0.6>, <0.6, 0.6, 0.6> texture { Cool } }
  object { Cutter }
}

#if (Quality > 1)
  #declare Gem = mesh2 {
    vertex_vectors { 6, <0.5, 0, 0>, <-0.5, 0, 0>, <0, 0.5, 0>, <0, -0.5, 0>, <0, 0, 0.5>, <0, 0, -0.5> }
    normal_vectors { 6, <1, 0, 0>, <-1, 0, 0>, <0, 1, 0>, <0, -1, 0>, <0, 0, 1>, <0, 0, -1> }
    face_indices { 8, <0, 2, 4>, <2, 1, 4>, <1, 3, 4>, <3, 0, 4>,
                      <2, 0, 5>, <1, 2, 5>, <3, 1, 5>, <0, 3, 5> }
    texture { Warm }
    rotate y*30
  }
#else
  #declare Gem = mesh {
    triangle { <-0.5, 0, -0.5>, <0.5, 0, -0.5>, <0, 0.6, 0> }
    smooth_triangle { <0.5, 0, -0.5>, <0.8, 0.3, -0.4>, <0.5, 0, 0.5>, <0.6, 0.2, 0.7>, <0, 0.6, 0>, <0, 1, 0> }
    smooth_triangle { <-0.5, 0, -0.5>, <-0.7, 0.3, -0.6>, <0, 0.6, 0>, <0, 1, 0>, <-0.5, 0, 0.5>, <-0.8, 0.2, 0.5> }
    texture { Cool }
  }
#end

// A block in a macro, turned by the macro's parameter
#macro Fin(Angle)
  mesh { triangle { <0, 0, 0>, <0.6, 0, 0>, <0, 0.8, 0> } texture { Cool } rotate y*Angle }
#end

#declare Group = union {
  mesh {
    triangle { <0, 0, 0>, <1, 0, 0>, <0, 1, 0> }
    #if (Quality > 1) texture { Warm } #else texture { Cool } #end
    rotate x*-20
  }
  mesh2 {
    vertex_vectors { 3, <0, 0, 0>, <0.8, 0, 0>, <0.4, 0.6, 0.3> }
    face_indices { 1, <0, 1, 2> }
    #local Lift = 0.6;
    texture { Warm }
    translate <0.2, Lift, -0.5>
    no_shadow
  }
  object { Gem translate <1.3, 0.2, 0> }
  object { Fin(-25) translate <1.5, 0.6, -0.6> }
}
"""


def kept_csg_case(case):
    with open(case.path("scene.inc"), "w") as f:
        f.write(KEPT_CSG_SCENE)

    def scene(quality):
        def place(include):
            return "\n".join([quality, '#include "%s"' % include,
                              "object { Carved translate <-1.3, 0, 0> }",
                              "object { Core translate <-0.2, -0.6, -0.6> }",
                              "object { Group translate <0.3, -0.2, 0.3> }",
                              "plane { y, -0.7 pigment { rgb 0.7 } }"])
        return placed(case, ((-1.9, -0.7, -1), (2.1, 1.4, 1)), place, quality or "default quality")
    kept_paths(case, "scene.inc", [scene(""), scene("#declare Quality = 2;")])


# Declared patches that the scene places and a union of patches, with
# textures, transforms, a macro call and a directive inside the blocks.
KEPT_PATCH_SCENE = """\
#declare Gold = texture { pigment { rgb <0.9, 0.7, 0.2> } finish { phong 0.5 } }
#declare Grid = texture { uv_mapping pigment { checker rgb <0.8, 0.2, 0.2> rgb <0.9, 0.9, 0.9> scale 0.2 } }
#macro Tilt() rotate <-20, 25, 0> #end

// uv-mapped checks show a patch whose points come in another order
#declare Dome = bicubic_patch { type 1 flatness 0.01 u_steps 4 v_steps 4
  <0, 0, 0>, <1, 0, 0>, <2, 0, 0>, <3, 0, 0>
  <0, 1, 0>, <1, 1, 1.5>, <2, 1, 1.5>, <3, 1, 0>
  <0, 2, 0>, <1, 2, 1.5>, <2, 2, 1.5>, <3, 2, 0>
  <0, 3, 0>, <1, 3, 0>, <2, 3, 0>, <3, 3, 0>
  texture { Grid }
  scale 0.5 Tilt() translate <-1.7, 0, 0>
}
#declare Wave = bicubic_patch {
  type 0 flatness 0.02 u_steps 3 v_steps 3
  <0, 0, 0>, <1, 0.5, 0>, <2, -0.5, 0>, <3, 0, 0>
  <0, 0, 1>, <1, 0.5, 1>, <2, -0.5, 1>, <3, 0, 1>
  <0, 0, 2>, <1, 0.5, 2>, <2, -0.5, 2>, <3, 0, 2>
  <0, 0, 3>, <1, 0.5, 3>, <2, -0.5, 3>, <3, 0, 3>
  #if (1) texture { Gold } #else texture { Grid } #end
  scale 0.4 rotate y*30
}
union {
  // flatness left to its default
  bicubic_patch { type 1 u_steps 3 v_steps 2
    <0, 0, 0>, <0.5, 0, 0.3>, <1, 0, 0.3>, <1.5, 0, 0>
    <0, 0.5, 0.3>, <0.5, 0.5, 1>, <1, 0.5, 1>, <1.5, 0.5, 0.3>
    <0, 1, 0.3>, <0.5, 1, 1>, <1, 1, 1>, <1.5, 1, 0.3>
    <0, 1.5, 0>, <0.5, 1.5, 0.3>, <1, 1.5, 0.3>, <1.5, 1.5, 0>
    texture { Grid } rotate z*20
  }
  object { Wave translate <0, -0.9, -0.5> }
  translate <0.5, 0, 0>
}
"""


def kept_patches_case(case):
    with open(case.path("scene.inc"), "w") as f:
        f.write(KEPT_PATCH_SCENE)

    def place(include):
        return "\n".join(['#include "%s"' % include,
                          "object { Dome }",
                          "object { Wave translate <-1.5, -1, -1> }"])
    kept_paths(case, "scene.inc", [placed(case, ((-1.9, -1.2, -1.2), (2, 1.6, 0.8)), place)],
               options=["-b"], keywords=PATCH_BLOCKS, outputs=["-p"])


def kept_chess_case(case):
    # Mesh blocks of flat and smooth triangles, not declared: the include
    # places them, each with its texture named inside the block.
    infile = example_file(case, "objects/chess.inc")
    box = case.limits([], infile)
    textures = "\n".join(["#declare WHITE_KNIGHT_1 = texture { RC_Texture }",
                          "#declare BLACK_ROOK_1 = texture { RC_Texture }"])
    kept_paths(case, infile, [placed(case, box, lambda include: '%s\n#include "%s"' % (textures, include))])


def kept_vase_case(case):
    # One mesh2 block with normals, uv pairs of its own order and a texture
    # list that every face names. The scene gives it a uv-mapped check in
    # place of its baked image.
    infile = example_file(case, "camera/mesh_camera/vase1.inc")
    texture = ("#declare wm_vase1_auv = texture { uv_mapping pigment { checker rgb <0.9, 0.4, 0.1> "
               "rgb <0.2, 0.4, 0.8> scale 0.05 } }")
    kept_paths(case, infile, [placed(case, case.limits([], infile),
                                     lambda include: '%s\n#include "%s"\nobject { vase1 }' % (texture, include))])


def kept_mesh2_scene_case(case):
    # A whole scene (camera, light, reflecting floor, declared mesh2 blocks
    # placed four times): the scene renders as it stands. It gives a few
    # vectors as expressions (-1.5*x), which the tool does not evaluate: it
    # reads a copy with literal vectors in the vertex and normal lists.
    source = example_file(case, "objects/mesh2.pov")
    axes = {"x": "<%s, 0, 0>", "y": "<0, %s, 0>", "z": "<0, 0, %s>"}

    def literal(lists):
        return re.sub(r"(-?)(?:(\d+(?:\.\d+)?)\*)?\b([xyz])\b",
                      lambda v: axes[v.group(3)] % (v.group(1) + (v.group(2) or "1")), lists.group(0))
    text = open(source).read()
    with open(case.path("mesh2_literal.pov"), "w") as f:
        f.write(re.sub(r"(?:vertex|normal)_vectors\s*\{[^}]*\}", literal, text))
    kept_paths(case, "mesh2_literal.pov", [("scene", lambda stem, scene: case.render_file(scene))])


# A model file of another program: an OBJ with a material file, two parts,
# two materials on the faces of one of them, uv coordinates and an image map,
# against the same model written by hand as mesh2 with the same textures.
MODEL_OBJ = """\
# two quads
mtllib quads.mtl
v 0 0 0
v 1 0 0
v 1 1 0
v 0 1 0
v 1.2 0 0
v 2.2 0 0.3
v 2.2 1 0.3
v 1.2 1 0
vt 0 0
vt 1 0
vt 1 1
vt 0 1
vn 0 0 -1
vn 0.3 0 -1
o Front
usemtl checked
f 1/1 2/2 3/3
usemtl shiny green
f 1/1 3/3 4/4
o Back
usemtl checked
f 5/1/1 6/2/2 7/3/2 8/4/1
"""

MODEL_MTL = """\
newmtl checked
Kd 1 1 1
map_Kd checker.ppm
newmtl shiny green
Kd 0.2 0.6 0.3
Ks 0.5 0.5 0.5
Ns 100
"""

MODEL_BY_HAND = """\
#declare Checked = texture { pigment { uv_mapping image_map { ppm "checker.ppm" interpolate 2 } } }
#declare Green = texture { pigment { color rgbt <0.2, 0.6, 0.3, 0> } finish { specular 0.5 roughness 0.01 } }
union {
  mesh2 {
    vertex_vectors { 4, <0, 0, 0>, <1, 0, 0>, <1, 1, 0>, <0, 1, 0> }
    uv_vectors { 4, <0, 0>, <1, 0>, <1, 1>, <0, 1> }
    texture_list { 2, texture { Checked } texture { Green } }
    face_indices { 2, <0, 1, 2>, 0, <0, 2, 3>, 1 }
  }
  mesh2 {
    vertex_vectors { 4, <1.2, 0, 0>, <2.2, 0, 0.3>, <2.2, 1, 0.3>, <1.2, 1, 0> }
    normal_vectors { 4, <0, 0, -1>, <0.3, 0, -1>, <0.3, 0, -1>, <0, 0, -1> }
    uv_vectors { 4, <0, 0>, <1, 0>, <1, 1>, <0, 1> }
    face_indices { 2, <0, 1, 2>, <0, 2, 3> }
    texture { Checked }
  }
}
"""


def checker_ppm(path, size=64, squares=8):
    """A checker image in binary PPM, which POV-Ray reads."""
    rows = bytearray()
    for y in range(size):
        for x in range(size):
            dark = ((x * squares // size) + (y * squares // size)) % 2
            rows += bytes((40, 60, 200) if dark else (230, 200, 50))
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (size, size) + bytes(rows))


def model_obj_case(case):
    checker_ppm(case.path("checker.ppm"))
    for name, text in (("quads.obj", MODEL_OBJ), ("quads.mtl", MODEL_MTL)):
        with open(case.path(name), "w") as f:
            f.write(text)
    box = ((0, 0, 0), (2.2, 1, 0.3))
    reference = case.render("by_hand", MODEL_BY_HAND, box)
    for option in ("-p2", "-p"):
        case.fresh()
        case.run_tool(option, "quads.obj", "a.inc")
        made = case.render("made" + option, '#include "a.inc"\nobject { Quads }', box)
        # POV-Ray's mesh and mesh2 differ in the last bit of some shading.
        case.compare("OBJ " + option, reference, made, "exact" if option == "-p2" else "normals")


CASES = {
    "meshgen_flat": meshgen_case("flat", 1),
    "meshgen_smooth": meshgen_case("smooth", 1),
    "meshgen_mixed": meshgen_case("mixed", 1),
    "meshgen_blocks": meshgen_case("mixed", 4),
    "meshgen_patches": meshgen_patches_case,
    # -l 1: one texture index a face; POV-Ray's blend of three may move a level.
    "meshgen_mesh2": meshgen_mesh2_case("smooth", 1, ["-l", "1"]),
    "meshgen_mesh2_indexed": meshgen_mesh2_case("smooth", 2, ["-n", "1", "-l", "1"]),
    "meshgen_mesh2_flat": meshgen_mesh2_case("flat", 1, ["-l", "1"]),
    "transform": transform_case,
    "example_chess": chess_case,
    "example_teapot_triangles": teapot_triangles_case,
    "example_teapot_patches": teapot_patches_case,
    "kept_uv_textures": kept_uv_case,
    "kept_csg_directives": kept_csg_case,
    "kept_patches": kept_patches_case,
    "example_chess_kept": kept_chess_case,
    "example_vase_kept": kept_vase_case,
    "example_mesh2_scene_kept": kept_mesh2_scene_case,
    "model_obj_materials": model_obj_case,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tricrunch", required=True)
    parser.add_argument("--meshgen", required=True)
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    if shutil.which("povray") is None:
        skip("povray is not installed")
    work = tempfile.mkdtemp(prefix="tricrunch-povray-")
    # POV-Ray wants a writable home for its user settings.
    os.environ["HOME"] = work
    case = Case(work, os.path.abspath(args.tricrunch), os.path.abspath(args.meshgen))
    try:
        CASES[args.case](case)
        if case.failures:
            fail("%d path(s) differ" % case.failures)
    except SystemExit as stop:
        if stop.code == 1:
            print("The scenes, outputs and images are kept in " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)
        raise
    shutil.rmtree(work, ignore_errors=True)

if __name__ == "__main__":
    main()
