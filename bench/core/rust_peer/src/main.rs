//! The peer of bench/core/core_bench.cpp: the publicsuffix crate's `domain()`
//! (the registrable domain) per name, over the same list file and names file.
//!
//!   psl_peer LIST_FILE NAMES_FILE [--names N] [--rounds R] [--stage domain|lower_domain [--loops K]] [--answers]
//!
//! The crate lowers nothing: `domain` passes each name's bytes as they are;
//! `lower_domain` ASCII-lowers them first into a scratch buffer, as the floor
//! loop of core_bench does. Output lines "ns STAGE BEST MEDIAN" like core_bench's.

use publicsuffix::{List, Psl};
use std::time::Instant;

/// Names back to back with offsets, as core_bench holds them.
pub struct Names {
    bytes: Vec<u8>,
    offsets: Vec<usize>,
}

impl Names {
    fn len(&self) -> usize {
        self.offsets.len() - 1
    }
    fn at(&self, i: usize) -> &[u8] {
        &self.bytes[self.offsets[i]..self.offsets[i + 1]]
    }
}

#[derive(Default, Clone, Copy)]
pub struct Tally {
    digest: u64,
    answered: u64,
}

// Unmangled and never inlined, so callgrind's --toggle-collect=peer_loop_*
// counts exactly these loops.
#[no_mangle]
#[inline(never)]
pub fn peer_loop_domain(list: &List, names: &Names) -> Tally {
    let mut t = Tally::default();
    for i in 0..names.len() {
        if let Some(domain) = list.domain(names.at(i)) {
            t.digest += domain.as_bytes().len() as u64;
            t.answered += 1;
        }
    }
    t
}

#[no_mangle]
#[inline(never)]
pub fn peer_loop_lower_domain(list: &List, names: &Names, scratch: &mut [u8]) -> Tally {
    let mut t = Tally::default();
    for i in 0..names.len() {
        let name = names.at(i);
        let lowered = &mut scratch[..name.len()];
        for (to, &byte) in lowered.iter_mut().zip(name) {
            *to = byte.to_ascii_lowercase();
        }
        if let Some(domain) = list.domain(lowered) {
            t.digest += domain.as_bytes().len() as u64;
            t.answered += 1;
        }
    }
    t
}

fn fail(message: &str) -> ! {
    eprintln!("psl_peer: {message}");
    std::process::exit(2);
}

/// One name a line; the last newline ends the last name rather than starting one.
fn read_lines(path: &str) -> Vec<Vec<u8>> {
    let text = std::fs::read(path).unwrap_or_else(|e| fail(&format!("cannot read {path}: {e}")));
    let mut lines: Vec<Vec<u8>> = text.split(|&b| b == b'\n').map(|l| l.to_vec()).collect();
    if text.last() == Some(&b'\n') {
        lines.pop();
    }
    lines
}

const STAGES: [&str; 2] = ["domain", "lower_domain"];

fn run_stage(stage: usize, list: &List, names: &Names, scratch: &mut [u8]) -> Tally {
    match stage {
        0 => peer_loop_domain(list, names),
        _ => peer_loop_lower_domain(list, names, scratch),
    }
}

fn main() {
    let args: Vec<String> = std::env::args().collect();
    if args.len() < 3 {
        fail("usage: psl_peer LIST_FILE NAMES_FILE [--names N] [--rounds R] [--stage domain|lower_domain [--loops K]] [--answers]");
    }
    let mut wanted: usize = 1_000_000;
    let mut rounds: usize = 9;
    let mut only: Option<usize> = None;
    let mut loops: usize = 1;
    let mut answers = false;
    let mut i = 3;
    while i < args.len() {
        match args[i].as_str() {
            "--names" if i + 1 < args.len() => {
                i += 1;
                wanted = args[i].parse().unwrap_or_else(|_| fail("bad --names"));
            }
            "--rounds" if i + 1 < args.len() => {
                i += 1;
                rounds = args[i].parse::<usize>().unwrap_or_else(|_| fail("bad --rounds")).max(1);
            }
            "--stage" if i + 1 < args.len() => {
                i += 1;
                only = Some(
                    STAGES
                        .iter()
                        .position(|s| *s == args[i])
                        .unwrap_or_else(|| fail(&format!("unknown stage {}", args[i]))),
                );
            }
            "--loops" if i + 1 < args.len() => {
                i += 1;
                loops = args[i].parse::<usize>().unwrap_or_else(|_| fail("bad --loops")).max(1);
            }
            "--answers" => answers = true,
            other => fail(&format!("unknown argument {other}")),
        }
        i += 1;
    }

    let list_text = std::fs::read_to_string(&args[1])
        .unwrap_or_else(|e| fail(&format!("cannot read {}: {e}", args[1])));
    let list: List = list_text
        .parse()
        .unwrap_or_else(|e| fail(&format!("cannot parse the list: {e:?}")));
    let lines = read_lines(&args[2]);
    if lines.is_empty() {
        fail("the names file holds no names");
    }

    if answers {
        let mut out = Vec::new();
        for line in &lines {
            match list.domain(line) {
                Some(domain) => out.extend_from_slice(domain.as_bytes()),
                None => out.push(b'-'),
            }
            out.push(b'\n');
        }
        use std::io::Write;
        std::io::stdout().write_all(&out).unwrap();
        return;
    }

    let mut names = Names { bytes: Vec::new(), offsets: vec![0] };
    let mut longest = 0;
    for k in 0..wanted {
        let line = &lines[k % lines.len()];
        names.bytes.extend_from_slice(line);
        names.offsets.push(names.bytes.len());
        longest = longest.max(line.len());
    }
    let mut scratch = vec![0u8; longest + 1];

    if let Some(stage) = only {
        let mut t = Tally::default();
        for _ in 0..loops {
            // An opaque pointer, so that no pass is taken for a repeat of the last and dropped.
            let opaque = unsafe { &*std::ptr::read_volatile(&(&names as *const Names)) };
            t = run_stage(stage, &list, opaque, &mut scratch);
        }
        println!("digest {} {} {}", STAGES[stage], t.digest, t.answered);
        return;
    }

    // One untimed pass first: pages, caches, branch history.
    let warm = run_stage(0, &list, &names, &mut scratch);
    // Read so that the pass is not dropped (std::hint::black_box is newer than Debian's rustc).
    unsafe { std::ptr::read_volatile(&warm.digest) };
    let mut ns: Vec<Vec<f64>> = vec![Vec::new(); STAGES.len()];
    let mut last = [Tally::default(); 2];
    for _ in 0..rounds {
        for s in 0..STAGES.len() {
            let start = Instant::now();
            last[s] = run_stage(s, &list, &names, &mut scratch);
            ns[s].push(start.elapsed().as_nanos() as f64 / names.len() as f64);
        }
    }
    let features = if cfg!(feature = "hashbrown") { "hashbrown" } else { "default" };
    println!(
        "# psl_peer ({features} features): {} names ({} distinct lines repeated), {rounds} interleaved rounds, one thread",
        names.len(),
        lines.len()
    );
    println!("# the crate does no lowering: 'domain' gets each name as it is, 'lower_domain' after an ASCII lowering loop");
    println!("# columns: ns STAGE BEST MEDIAN (ns per name)");
    for s in 0..STAGES.len() {
        let mut sorted = ns[s].clone();
        sorted.sort_by(|a, b| a.partial_cmp(b).unwrap());
        println!("ns {} {:.2} {:.2}", STAGES[s], sorted[0], sorted[sorted.len() / 2]);
    }
    for s in 0..STAGES.len() {
        println!("digest {} {} {}", STAGES[s], last[s].digest, last[s].answered);
    }
}
