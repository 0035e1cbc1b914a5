#!/usr/bin/python3
"""Stand-ins for the Mac's signing and packaging tools, for running scripts/release-mac.sh on Linux.
Never shipped. One program, called by the name of the tool it stands in for (links named codesign,
xcrun, notarytool, stapler, hdiutil, pkgbuild, productbuild, pkgutil, lipo, strip, ditto).

Each checks what the real tool checks rather than recording its calls:
- codesign signs with an identity of the keychain (STANDIN_STATE/identities, one name a line; "-"
  signs ad hoc) and seals what it signs: a bundle's files in Contents/_CodeSignature/CodeResources,
  a flat file's bytes in an extended attribute. --verify recomputes the seal, so a file changed
  after signing (a strip, say) fails it; --strict also refuses files beside Contents.
- notarytool takes a ZIP, disk image or package with credentials (an API key file with its id and
  issuer, or a profile listed in STATE/notary-profiles) and accepts it only when every bundle in
  it is sealed, by a Developer ID Application identity, with the hardened runtime and a secure
  timestamp (a package also signed by a Developer ID Installer identity); it keeps a ticket for
  what it accepted in STATE/notary/.
- stapler staples only what has a ticket, that is what was accepted as it is now.
- hdiutil, pkgbuild and productbuild write images and packages of their own format (a tar with a
  header), pkgutil reads them; lipo tells the architectures (STANDIN_ARCHS as an extended attribute
  marks a universal file); strip strips an ELF file in place with binutils.
"""

import hashlib
import io
import json
import os
import plistlib
import shutil
import subprocess
import sys
import tarfile
import tempfile
import uuid
import zipfile

STATE = os.environ.get("STANDIN_STATE", "")
SEAL = "user.standin.codesign"
TICKET = "user.standin.ticket"
ARCHS = "user.standin.archs"
DMG_MAGIC = b"STANDIN-UDIF\n"
PKG_MAGIC = b"STANDIN-XAR\n"
REAL_DITTO = os.environ.get("STANDIN_REAL_DITTO", "")


def fail(tool, text, status=1):
    print(f"{tool}: {text}" if tool else text, file=sys.stderr)
    sys.exit(status)


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def file_digest(path):
    with open(path, "rb") as f:
        return sha256(f.read())


def getxattr(path, name):
    try:
        return os.getxattr(path, name)
    except OSError:
        return None


def need_state(tool):
    if not STATE or not os.path.isdir(STATE):
        fail(tool, "STANDIN_STATE must name the stand-ins' state folder")
    return STATE


# --- signatures -----------------------------------------------------------------------------

def is_bundle(path):
    return os.path.isdir(path) and os.path.isdir(os.path.join(path, "Contents"))


def bundle_files(bundle):
    """Every file and link of a bundle that its seal covers, with its digest."""
    files = {}
    # The seal covers Contents; anything beside it is what --strict refuses.
    for folder, dirs, names in os.walk(os.path.join(bundle, "Contents")):
        dirs.sort()
        for name in sorted(names + [d for d in dirs if os.path.islink(os.path.join(folder, d))]):
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, bundle)
            if rel.startswith("Contents/_CodeSignature/") or rel == "Contents/CodeResources":
                continue
            if os.path.islink(path):
                files[rel] = "link:" + os.readlink(path)
            else:
                mode = os.stat(path).st_mode & 0o111
                files[rel] = file_digest(path) + (":x" if mode else "")
    return files


def bundle_executable(bundle):
    try:
        with open(os.path.join(bundle, "Contents", "Info.plist"), "rb") as f:
            info = plistlib.load(f)
        exe = os.path.join(bundle, "Contents", "MacOS", info["CFBundleExecutable"])
    except (OSError, KeyError, plistlib.InvalidFileException, ValueError):
        return None
    return exe if os.path.isfile(exe) else None


def seal_path(bundle):
    return os.path.join(bundle, "Contents", "_CodeSignature", "CodeResources")


def read_seal(path):
    if is_bundle(path):
        try:
            with open(seal_path(path), encoding="utf-8") as f:
                return json.load(f)
        except (OSError, ValueError):
            return None
    raw = getxattr(path, SEAL)
    return json.loads(raw) if raw else None


def content_of(path):
    return bundle_files(path) if is_bundle(path) else file_digest(path)


def cdhash(seal):
    core = {k: seal[k] for k in ("identity", "flags", "timestamp", "content")}
    return sha256(json.dumps(core, sort_keys=True).encode())


def check_seal(path, strict):
    """None when the seal holds; otherwise codesign's text."""
    seal = read_seal(path)
    if seal is None:
        return "code object is not signed at all"
    if seal["content"] != content_of(path):
        return ("a sealed resource is missing or invalid" if is_bundle(path)
                else "invalid signature (code or signature have been modified)")
    if strict and is_bundle(path):
        extra = [n for n in os.listdir(path) if n != "Contents"]
        if extra:
            return f"unsealed contents present in the bundle root: {extra[0]}"
    return None


def identities():
    try:
        with open(os.path.join(need_state("codesign"), "identities"), encoding="utf-8") as f:
            return [line.strip() for line in f if line.strip()]
    except OSError:
        return []


def find_identity(tool, name):
    if name == "-":
        return "-"
    found = [i for i in identities() if i == name] or [i for i in identities() if name in i]
    if not found:
        fail(tool, f"{name}: no identity found")
    if len(found) > 1:
        fail(tool, f"{name}: ambiguous (matches {' and '.join(found)})")
    return found[0]


def codesign(args):
    sign = None
    force = verify = strict = display = False
    options, timestamp = [], False
    paths = []
    i = 0
    while i < len(args):
        a = args[i]
        if a in ("-s", "--sign"):
            sign, i = args[i + 1], i + 1
        elif a in ("-f", "--force"):
            force = True
        elif a in ("-v", "--verify"):
            verify = True
        elif a.startswith("--verbose"):
            pass
        elif a == "--strict":
            strict = True
        elif a == "--deep":
            pass
        elif a in ("-d", "--display", "-dv", "-dvv"):
            display = True
        elif a in ("-o", "--options"):
            options, i = args[i + 1].split(","), i + 1
        elif a == "--timestamp":
            timestamp = True
        elif a == "--timestamp=none":
            timestamp = False
        elif a.startswith("-"):
            fail("codesign", f"unrecognized option {a}", 2)
        else:
            paths.append(a)
        i += 1
    if not paths:
        fail("codesign", "no file given", 2)
    status = 0
    for path in paths:
        if not os.path.lexists(path):
            fail("codesign", f"{path}: No such file or directory")
        if verify:
            problem = check_seal(path, strict)
            if problem:
                print(f"{path}: {problem}", file=sys.stderr)
                status = 1
            else:
                print(f"{path}: valid on disk", file=sys.stderr)
                print(f"{path}: satisfies its Designated Requirement", file=sys.stderr)
        elif display:
            seal = read_seal(path)
            if seal is None:
                fail("", f"{path}: code object is not signed at all")
            flags = ",".join(seal["flags"]) or "none"
            print(f"Executable={path}\nCodeDirectory flags=({flags})", file=sys.stderr)
            print("Signature=adhoc" if seal["identity"] == "-" else f"Authority={seal['identity']}",
                  file=sys.stderr)
            if seal["timestamp"]:
                print("Timestamp=secure", file=sys.stderr)
        elif sign is not None:
            identity = find_identity("codesign", sign)
            if identity.startswith("Developer ID Installer:"):
                fail("", f"{identity}: this identity cannot be used for signing code")
            if is_bundle(path) and bundle_executable(path) is None:
                fail("", f"{path}: bundle format unrecognized, invalid, or unsuitable")
            if read_seal(path) is not None and not force:
                fail("", f"{path}: is already signed")
            if timestamp and identity == "-":
                timestamp = False  # ad hoc signatures carry no timestamp
            seal = {"identity": identity, "flags": sorted(set(options)), "timestamp": timestamp,
                    "content": content_of(path)}
            seal["cdhash"] = cdhash(seal)
            if is_bundle(path):
                os.makedirs(os.path.dirname(seal_path(path)), exist_ok=True)
                with open(seal_path(path), "w", encoding="utf-8") as f:
                    json.dump(seal, f)
            else:
                os.setxattr(path, SEAL, json.dumps(seal).encode())
            print(f"{path}: signed {'bundle' if is_bundle(path) else 'generic'} with "
                  f"{'adhoc' if identity == '-' else identity}", file=sys.stderr)
        else:
            fail("codesign", "one of --sign, --verify or --display is needed", 2)
    sys.exit(status)


# --- images and packages --------------------------------------------------------------------

def write_archive(out, magic, header, add):
    """Our own container: a magic line, a JSON header line, then a tar of what `add` puts in."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w") as tar:
        add(tar)
    with open(out, "wb") as f:
        f.write(magic + json.dumps(header, sort_keys=True).encode() + b"\n" + buffer.getvalue())


def read_archive(path, magic):
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(magic):
        return None, None
    end = data.index(b"\n", len(magic))
    return json.loads(data[len(magic):end]), data[end + 1:]


def extract_all(tar, into):
    # Only archives these stand-ins wrote are read; the filter is there where Python has it.
    if hasattr(tarfile, "tar_filter"):
        tar.extractall(into, filter="tar")
    else:
        tar.extractall(into)


def add_tree(tar, folder, under):
    for name in sorted(os.listdir(folder)):
        tar.add(os.path.join(folder, name), arcname=f"{under}/{name}" if under else name)


def hdiutil(args):
    if not args:
        fail("hdiutil", "a verb is needed", 1)
    verb, rest = args[0], args[1:]
    if verb == "create":
        opts, out, i = {}, None, 0
        while i < len(rest):
            a = rest[i]
            if a in ("-volname", "-srcfolder", "-format", "-fs"):
                opts[a], i = rest[i + 1], i + 1
            elif a in ("-ov", "-quiet"):
                opts[a] = True
            elif a.startswith("-"):
                fail("hdiutil", f"create: unknown option {a}")
            else:
                out = a
            i += 1
        src = opts.get("-srcfolder")
        if not out or not src:
            fail("hdiutil", "create: -srcfolder and an output image are needed")
        if not os.path.isdir(src):
            fail("hdiutil", f"create failed - {src}: No such file or directory")
        fmt = opts.get("-format", "UDZO")
        if fmt not in ("UDZO", "UDBZ", "ULFO", "ULMO", "UDRO"):
            fail("hdiutil", f"create: unknown format {fmt}")
        if not out.endswith(".dmg"):
            out += ".dmg"
        if os.path.exists(out) and "-ov" not in opts:
            fail("hdiutil", "create failed - File exists")
        header = {"volname": opts.get("-volname") or os.path.basename(src), "format": fmt}
        write_archive(out, DMG_MAGIC, header, lambda tar: add_tree(tar, src, ""))
        print(f"created: {os.path.abspath(out)}")
    elif verb == "verify":
        header, _ = read_archive(rest[-1], DMG_MAGIC)
        if header is None:
            fail("hdiutil", "verify failed - image not recognized")
        print(f"hdiutil: verify: checksum of \"{rest[-1]}\" is VALID")
    elif verb == "attach":
        image = [a for a in rest if not a.startswith("-") and rest[rest.index(a) - 1] != "-mountpoint"]
        mount = rest[rest.index("-mountpoint") + 1] if "-mountpoint" in rest else None
        if not image or not mount:
            fail("hdiutil", "attach: the stand-in needs an image and -mountpoint")
        header, tar = read_archive(image[0], DMG_MAGIC)
        if header is None:
            fail("hdiutil", "attach failed - image not recognized")
        os.makedirs(mount, exist_ok=True)
        with tarfile.open(fileobj=io.BytesIO(tar)) as t:
            extract_all(t, mount)
        print(f"/dev/disk9s1\tApple_HFS\t{mount}")
    elif verb == "detach":
        shutil.rmtree(rest[-1])
    else:
        fail("hdiutil", f"unknown verb {verb}")


def parse_options(tool, args, valued, flags=()):
    opts, positional, i = {}, [], 0
    while i < len(args):
        a = args[i]
        if a in valued:
            if i + 1 >= len(args):
                fail(tool, f"error: {a} needs a value")
            opts.setdefault(a, []).append(args[i + 1])
            i += 1
        elif a in flags:
            opts[a] = [True]
        elif a.startswith("--"):
            fail(tool, f"error: unrecognized option {a}")
        else:
            positional.append(a)
        i += 1
    return {k: v[-1] for k, v in opts.items()}, opts, positional


def installer_identity(tool, name):
    identity = find_identity(tool, name)
    if not identity.startswith("Developer ID Installer:"):
        fail(tool, f"error: Could not find appropriate signing identity for \u201c{name}\u201d")
    return identity


def signed_header(header, body, sign, timestamp):
    if sign:
        header["signature"] = {"identity": sign, "timestamp": timestamp, "digest": sha256(body)}
    return header


def pkgbuild(args):
    opts, _, positional = parse_options(
        "pkgbuild", args,
        ("--root", "--identifier", "--version", "--install-location", "--scripts", "--sign",
         "--component-plist"), ("--timestamp", "--quiet"))
    if len(positional) != 1:
        fail("pkgbuild", "error: one output package path is needed")
    root = opts.get("--root")
    if not root or not os.path.isdir(root):
        fail("pkgbuild", f"error: --root {root or ''} is not a folder")
    for needed in ("--identifier", "--version"):
        if not opts.get(needed):
            fail("pkgbuild", f"error: {needed} is required when using --root")
    sign = installer_identity("pkgbuild", opts["--sign"]) if "--sign" in opts else None
    components = []
    if "--component-plist" in opts:
        with open(opts["--component-plist"], "rb") as f:
            components = plistlib.load(f)
        for c in components:
            if not os.path.isdir(os.path.join(root, c["RootRelativeBundlePath"])):
                fail("pkgbuild", f"error: no bundle at {c['RootRelativeBundlePath']} in the root")
    scripts = opts.get("--scripts")
    if scripts and not os.path.isdir(scripts):
        fail("pkgbuild", f"error: --scripts {scripts} is not a folder")

    def add(tar):
        add_tree(tar, root, "Payload")
        if scripts:
            add_tree(tar, scripts, "Scripts")

    header = {"kind": "component", "identifier": opts["--identifier"], "version": opts["--version"],
              "install-location": opts.get("--install-location", "/"), "components": components}
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w") as tar:
        add(tar)
    signed_header(header, buffer.getvalue(), sign, "--timestamp" in opts)
    write_archive(positional[0], PKG_MAGIC, header, add)
    print(f"pkgbuild: Wrote package to {positional[0]}")


def product_body(path):
    header, body = read_archive(path, PKG_MAGIC)
    return header, body


def productbuild(args):
    opts, _, positional = parse_options("productbuild", args, ("--package", "--sign", "--identifier", "--version"),
                                        ("--timestamp", "--quiet"))
    if len(positional) != 1 or "--package" not in opts:
        fail("productbuild", "error: --package COMPONENT and one output path are needed")
    component = opts["--package"]
    header, _ = product_body(component) if os.path.isfile(component) else (None, None)
    if header is None or header.get("kind") != "component":
        fail("productbuild", f"error: {component} is not a component package")
    sign = installer_identity("productbuild", opts["--sign"]) if "--sign" in opts else None
    name = os.path.basename(component)

    def add(tar):
        tar.add(component, arcname=name)

    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w") as tar:
        add(tar)
    product = {"kind": "product", "packages": [{"file": name, "identifier": header["identifier"],
                                                "version": header["version"]}]}
    signed_header(product, buffer.getvalue(), sign, "--timestamp" in opts)
    write_archive(positional[0], PKG_MAGIC, product, add)
    print(f"productbuild: Wrote product to {positional[0]}")


def pkg_signature_problem(path):
    header, body = product_body(path)
    if header is None:
        return "not a package", None
    sig = header.get("signature")
    if not sig:
        return "no signature", header
    if sig["digest"] != sha256(body):
        return "signed with a signature that does not match the package", header
    return None, header


def pkgutil(args):
    if args[:1] == ["--check-signature"] and len(args) == 2:
        problem, header = pkg_signature_problem(args[1])
        print(f'Package "{os.path.basename(args[1])}":')
        if problem:
            print(f"   Status: {problem}")
            sys.exit(1)
        print("   Status: signed by a developer certificate issued by Apple for distribution")
        if getxattr(args[1], TICKET):
            print("   Notarization: trusted by the Apple notary service")
        print(f"   Certificate Chain:\n    1. {header['signature']['identity']}")
    elif args[:1] in (["--expand"], ["--expand-full"]) and len(args) == 3:
        if product_body(args[1])[0] is None:
            fail("", f"Error: {args[1]} is not a package")
        if os.path.exists(args[2]):
            fail("", f"Error: {args[2]} already exists")
        expand_package(args[1], args[2])
    else:
        fail("pkgutil", "the stand-in knows --check-signature PKG and --expand(-full) PKG DIR", 2)


# --- notarization ---------------------------------------------------------------------------

def notarization_digest(path):
    if is_bundle(path):
        seal = read_seal(path)
        return seal["cdhash"] if seal else None
    return file_digest(path)


def bundles_under(folder):
    found = []
    for parent, dirs, _ in os.walk(folder):
        for d in list(dirs):
            p = os.path.join(parent, d)
            if d.endswith(".app") and is_bundle(p):
                found.append(p)
                dirs.remove(d)
    return found


def code_issues(bundle, shown):
    problem = check_seal(bundle, strict=True)
    if problem:
        return [f"{shown}: The signature of the binary is invalid ({problem})."]
    seal = read_seal(bundle)
    issues = []
    if seal["identity"] == "-" or not seal["identity"].startswith("Developer ID Application:"):
        issues.append(f"{shown}: The binary is not signed with a valid Developer ID certificate.")
    if "runtime" not in seal["flags"]:
        issues.append(f"{shown}: The executable does not have the hardened runtime enabled.")
    if not seal["timestamp"]:
        issues.append(f"{shown}: The signature does not include a secure timestamp.")
    return issues


def notarytool(args):
    if not args or args[0] != "submit":
        fail("", "Error: the stand-in knows submit only", 64)
    opts, _, positional = parse_options("notarytool", args[1:],
                                        ("--keychain-profile", "-p", "--key", "--key-id", "--issuer"),
                                        ("--wait",))
    state = need_state("notarytool")
    if len(positional) != 1:
        fail("", "Error: Missing expected argument '<file-path>'", 64)
    profile = opts.get("--keychain-profile") or opts.get("-p")
    if profile:
        try:
            with open(os.path.join(state, "notary-profiles"), encoding="utf-8") as f:
                known = [line.strip() for line in f]
        except OSError:
            known = []
        if profile not in known:
            fail("", f'Error: No Keychain password item found for profile: {profile}', 69)
    elif opts.get("--key"):
        if not os.path.isfile(opts["--key"]) or not opts.get("--key-id") or not opts.get("--issuer"):
            fail("", "Error: an API key needs its file, --key-id and --issuer", 64)
    else:
        fail("", "Error: No authentication credentials were given", 64)
    path = positional[0]
    if not os.path.isfile(path):
        fail("", f"Error: {path} does not exist", 1)
    issues, accepted = [], []
    with tempfile.TemporaryDirectory() as work:
        if path.endswith(".zip"):
            with zipfile.ZipFile(path) as z:
                z.extractall(work)
            for m in zipfile.ZipFile(path).infolist():
                if m.external_attr >> 16 & 0o111:
                    os.chmod(os.path.join(work, m.filename), 0o755)
        elif path.endswith(".dmg"):
            header, tar = read_archive(path, DMG_MAGIC)
            if header is None:
                fail("", f"Error: {path} is not a disk image", 1)
            with tarfile.open(fileobj=io.BytesIO(tar)) as t:
                extract_all(t, work)
        elif path.endswith(".pkg"):
            problem, header = pkg_signature_problem(path)
            if problem:
                issues.append(f"{os.path.basename(path)}: The package is not signed ({problem}).")
            elif not header["signature"]["identity"].startswith("Developer ID Installer:"):
                issues.append(f"{os.path.basename(path)}: The package is not signed with a Developer ID Installer certificate.")
            if header:
                expand_package(path, os.path.join(work, "expanded"))
        else:
            fail("", f"Error: {path} is not a ZIP archive, disk image or package", 1)
        bundles = bundles_under(work)
        if not bundles:
            issues.append("The archive holds no code to notarize.")
        for bundle in bundles:
            shown = os.path.relpath(bundle, work)
            found = code_issues(bundle, shown)
            issues += found
            if not found:
                accepted.append(notarization_digest(bundle))
    submission = str(uuid.uuid4())
    print("Conducting pre-submission checks and initiating connection to the Apple notary service...")
    print(f"Submission ID received\n  id: {submission}")
    print("Processing complete")
    print(f"  id: {submission}")
    if issues:
        print("  status: Invalid")
        for issue in issues:
            print(f"  issue: {issue}")
        sys.exit(1)
    os.makedirs(os.path.join(state, "notary"), exist_ok=True)
    for digest in accepted + [notarization_digest(path)]:
        with open(os.path.join(state, "notary", digest), "w", encoding="utf-8") as f:
            f.write(submission)
    print("  status: Accepted")


def expand_package(path, into):
    """A product archive as pkgutil --expand-full lays it out: each component a folder with its
    PackageInfo, Payload and Scripts."""
    header, body = product_body(path)
    os.makedirs(into)
    with tarfile.open(fileobj=io.BytesIO(body)) as t:
        extract_all(t, into)
    for entry in header.get("packages", []):
        inner = os.path.join(into, entry["file"])
        inner_header, inner_body = product_body(inner)
        os.remove(inner)
        os.makedirs(inner)
        with open(os.path.join(inner, "PackageInfo"), "w", encoding="utf-8") as f:
            json.dump(inner_header, f)
        with tarfile.open(fileobj=io.BytesIO(inner_body)) as t:
            extract_all(t, inner)


def stapler(args):
    if len(args) != 2 or args[0] not in ("staple", "validate"):
        fail("", "Usage: stapler staple|validate PATH", 64)
    verb, path = args
    state = need_state("stapler")
    if not os.path.lexists(path):
        fail("", f"{path} does not exist.", 66)
    if verb == "validate":
        ticket = (open(os.path.join(path, "Contents", "CodeResources"), encoding="utf-8").read()
                  if is_bundle(path) and os.path.isfile(os.path.join(path, "Contents", "CodeResources"))
                  else (getxattr(path, TICKET) or b"").decode())
        digest = notarization_digest(path)
        if not ticket or not digest or not os.path.isfile(os.path.join(state, "notary", digest)):
            fail("", f"{path} does not have a ticket stapled to it.", 65)
        print("The validate action worked!")
        return
    digest = notarization_digest(path)
    ticket_file = os.path.join(state, "notary", digest) if digest else ""
    if not digest or not os.path.isfile(ticket_file):
        print(f'CloudKit query for {os.path.basename(path)} (1/{digest or "none"}) failed due to "Record not found".',
              file=sys.stderr)
        fail("", "The staple and validate action failed! Error 65.", 65)
    with open(ticket_file, encoding="utf-8") as f:
        ticket = f.read()
    if is_bundle(path):
        with open(os.path.join(path, "Contents", "CodeResources"), "w", encoding="utf-8") as f:
            f.write(ticket)
    else:
        os.setxattr(path, TICKET, ticket.encode())
    print(f"Processing: {path}\nThe staple and validate action worked!")


def xcrun(args):
    if not args:
        fail("xcrun", "error: a tool name is needed", 1)
    tools = {"notarytool": notarytool, "stapler": stapler}
    if args[0] not in tools:
        fail("xcrun", f"error: unable to find utility \"{args[0]}\", not a developer tool or in PATH", 72)
    tools[args[0]](args[1:])


# --- binaries -------------------------------------------------------------------------------

ELF_MACHINES = {0x3E: "x86_64", 0xB7: "arm64"}


def elf_machine(path):
    with open(path, "rb") as f:
        head = f.read(20)
    if head[:4] != b"\x7fELF":
        return None
    return ELF_MACHINES.get(int.from_bytes(head[18:20], "little"), "unknown")


def lipo(args):
    if len(args) != 2 or args[0] not in ("-archs", "-info"):
        fail("lipo", "the stand-in knows -archs FILE and -info FILE", 1)
    path = args[1]
    marked = getxattr(path, ARCHS)
    archs = marked.decode() if marked else elf_machine(path)
    if not archs:
        fail("fatal error", f"lipo: can't figure out the architecture type of: {path}", 1)
    print(archs if args[0] == "-archs" else f"Architectures in the fat file: {path} are: {archs}")


def strip(args):
    files = [a for a in args if not a.startswith("-")]
    if len(files) != 1:
        fail("strip", "error: one file is needed", 1)
    path = files[0]
    if elf_machine(path) is None:
        fail("strip", f"error: {path}: is not an object file", 1)
    if getxattr(path, SEAL) or read_seal_of_container(path):
        print(f"strip: warning: changes being made to the file will invalidate the code signature in: {path}",
              file=sys.stderr)
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "stripped")
        subprocess.run(["/usr/bin/strip", "--strip-all", "-o", out, path], check=True)
        with open(out, "rb") as src, open(path, "r+b") as dst:  # in place: the inode and its attributes stay
            data = src.read()
            dst.write(data)
            dst.truncate(len(data))


def read_seal_of_container(path):
    folder = os.path.dirname(os.path.dirname(os.path.abspath(path)))  # APP/Contents/MacOS/EXE
    return os.path.basename(os.path.dirname(os.path.abspath(path))) == "MacOS" and os.path.isfile(
        os.path.join(folder, "_CodeSignature", "CodeResources"))


def ditto(args):
    # `ditto -c -k [--keepParent] SRC ZIP` as a ZIP with modes; anything else is the emulation's ditto.
    if args[:2] == ["-c", "-k"]:
        rest = args[2:]
        keep = "--keepParent" in rest
        rest = [a for a in rest if a not in ("--keepParent", "--sequesterRsrc")]
        if len(rest) != 2:
            fail("ditto", "usage: ditto -c -k [--keepParent] SRC ARCHIVE")
        src, out = rest
        if not os.path.exists(src):
            fail("ditto", f"Cannot get the real path for source '{src}'")
        base = os.path.dirname(os.path.abspath(src)) if keep else os.path.abspath(src)
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
            for folder, dirs, names in os.walk(src):
                dirs.sort()
                links = [d for d in dirs if os.path.islink(os.path.join(folder, d))]
                for name in sorted(names + links):
                    p = os.path.join(folder, name)
                    if os.path.islink(p):  # kept as a link, as ditto keeps it
                        info = zipfile.ZipInfo(os.path.relpath(p, base))
                        info.external_attr = (0o120755 << 16)
                        z.writestr(info, os.readlink(p))
                        continue
                    info = zipfile.ZipInfo.from_file(p, os.path.relpath(p, base))
                    with open(p, "rb") as f:
                        z.writestr(info, f.read(), zipfile.ZIP_DEFLATED, 1)
        return
    if not REAL_DITTO:
        fail("ditto", "STANDIN_REAL_DITTO must name the emulation's ditto")
    os.execv(REAL_DITTO, [REAL_DITTO] + args)


TOOLS = {"codesign": codesign, "xcrun": xcrun, "notarytool": notarytool, "stapler": stapler,
         "hdiutil": hdiutil, "pkgbuild": pkgbuild, "productbuild": productbuild, "pkgutil": pkgutil,
         "lipo": lipo, "strip": strip, "ditto": ditto}

if __name__ == "__main__":
    name = os.path.basename(sys.argv[0])
    if name not in TOOLS:
        fail("standin", f"called as {name}; link it as one of {', '.join(sorted(TOOLS))}", 2)
    TOOLS[name](sys.argv[1:])
