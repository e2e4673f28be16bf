# A home router in network namespaces (sourced after e2e.sh, inside e2e_private_network): this
# namespace is the LAN host (192.168.77.2, 2001:db8:77::2); a router namespace runs miniupnpd
# with nftables and masquerade; a WAN namespace (203.0.113.50, 2001:db8:113::50) runs stund for
# the router's STUN check and whatever the test starts there. Everything is removed at the end.

LAB_ID=idr$$
LAB_ROUTER=$LAB_ID-router
LAB_ROUTER_TAG= # "" for the first router, 2 for the second (lab_use_router)
LAB_WAN=$LAB_ID-wan
LAB_NAMESPACES=()
LAB_WAN_NET=${LAB_WAN_NET:-203.0.113} # the outside network; 100.64.1 for a router behind a provider's NAT
LAB_ROUTER_OUT=$LAB_WAN_NET.1
LAB_WAN_HOST=$LAB_WAN_NET.50

lab_cleanup() {
    e2e_cleanup
    local ns
    for ns in "${LAB_NAMESPACES[@]}"; do
        ip netns pids "$ns" 2>/dev/null | xargs -r kill -KILL 2>/dev/null || true
        ip netns del "$ns" 2>/dev/null || true
    done
}
trap lab_cleanup EXIT

# The router's and the WAN's daemons, unpacked from their packages (skips when one cannot be had).
lab_daemons() {
    LAB_MINIUPNPD=$(peer_program miniupnpd miniupnpd-nftables)
    LAB_STUND=$(peer_program stund stun-server)
    LAB_NGIRCD=$(peer_program ngircd ngircd)
}

lab_in_router() { ip netns exec "$LAB_ROUTER" "$@"; }
lab_in_wan() { ip netns exec "$LAB_WAN" "$@"; }

lab_add_namespace() {
    ip netns add "$1" || e2e_fail "cannot make the namespace $1"
    LAB_NAMESPACES+=("$1")
    ip netns exec "$1" ip link set lo up
}

# lab_network: the three hosts and their links; the router forwards, masquerades IPv4 and
# holds the chains miniupnpd fills.
lab_network() {
    lab_add_namespace "$LAB_ROUTER"
    lab_add_namespace "$LAB_WAN"
    ip link add lan0 type veth peer name r-lan1 netns "$LAB_ROUTER"
    ip link add w0 netns "$LAB_WAN" type veth peer name r-wan netns "$LAB_ROUTER"
    lab_in_router ip link add br0 type bridge
    lab_in_router ip link set r-lan1 master br0
    lab_in_router ip addr add 192.168.77.1/24 dev br0
    lab_in_router ip addr add 2001:db8:77::1/64 dev br0 nodad
    lab_in_router ip addr add "$LAB_ROUTER_OUT/24" dev r-wan
    lab_in_router ip addr add 2001:db8:113::1/64 dev r-wan nodad
    local link
    for link in br0 r-lan1 r-wan; do lab_in_router ip link set "$link" up; done
    lab_in_router sysctl -qw net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1
    ip addr add 192.168.77.2/24 dev lan0
    ip addr add 2001:db8:77::2/64 dev lan0 nodad
    ip link set lan0 up
    ip route add default via 192.168.77.1
    ip -6 route add default via 2001:db8:77::1
    lab_in_wan ip addr add "$LAB_WAN_HOST/24" dev w0
    lab_in_wan ip addr add "$LAB_WAN_NET.51/24" dev w0
    lab_in_wan ip addr add 2001:db8:113::50/64 dev w0 nodad
    lab_in_wan ip link set w0 up
    lab_in_wan ip -6 route add 2001:db8:77::/64 via 2001:db8:113::1
    lab_router_tables
}

# lab_router_tables: the router's forward chain (LAN to WAN, established back, then miniupnpd's
# chain), masquerade, and the chains miniupnpd fills.
lab_router_tables() {
    lab_in_router nft -f - <<'NFT' || e2e_fail "the router's nftables rules do not load"
table inet lab {
    chain forward {
        type filter hook forward priority 0; policy drop;
        ct state established,related accept
        iifname "br0" oifname "r-wan" accept
        jump miniupnpd
    }
    chain miniupnpd {
    }
    chain prerouting {
        type nat hook prerouting priority -100; policy accept;
        jump prerouting_miniupnpd
    }
    chain prerouting_miniupnpd {
    }
    chain postrouting {
        type nat hook postrouting priority 100; policy accept;
        oifname "r-wan" meta nfproto ipv4 masquerade
        jump postrouting_miniupnpd
    }
    chain postrouting_miniupnpd {
    }
    chain input {
        type filter hook input priority 0; policy accept;
    }
}
NFT
}

# lab_second_router: another home router ($LAB_ID-router2: LAN 192.168.78.1, 2001:db8:78::1;
# outside 198.51.100.1, 2001:db8:114::1 towards the same WAN host, which gets 198.51.100.50 and
# 2001:db8:114::50) with the same interface names inside, and a second link of this host to it
# (lan1: 192.168.78.2, 2001:db8:78::2), up but without the default route until lab_move.
lab_second_router() {
    local first=$LAB_ROUTER
    LAB_ROUTER=$LAB_ID-router2
    lab_add_namespace "$LAB_ROUTER"
    ip link add lan1 type veth peer name r-lan1 netns "$LAB_ROUTER"
    ip link add w1 netns "$LAB_WAN" type veth peer name r-wan netns "$LAB_ROUTER"
    lab_in_router ip link add br0 type bridge
    lab_in_router ip link set r-lan1 master br0
    lab_in_router ip addr add 192.168.78.1/24 dev br0
    lab_in_router ip addr add 2001:db8:78::1/64 dev br0 nodad
    lab_in_router ip addr add 198.51.100.1/24 dev r-wan
    lab_in_router ip addr add 2001:db8:114::1/64 dev r-wan nodad
    local link
    for link in br0 r-lan1 r-wan; do lab_in_router ip link set "$link" up; done
    # The STUN server answers from the first WAN network.
    lab_in_router ip route add default via 198.51.100.50
    lab_in_router sysctl -qw net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1
    ip addr add 192.168.78.2/24 dev lan1
    ip addr add 2001:db8:78::2/64 dev lan1 nodad
    ip link set lan1 up
    lab_in_wan ip addr add 198.51.100.50/24 dev w1
    lab_in_wan ip addr add 2001:db8:114::50/64 dev w1 nodad
    lab_in_wan ip link set w1 up
    lab_in_wan ip -6 route add 2001:db8:78::/64 via 2001:db8:114::1
    lab_router_tables
    LAB_ROUTER=$first
}

# lab_use_router <1|2>: which router the lab_router, lab_in_router and lab_mappings calls mean.
lab_use_router() {
    if [ "$1" = 2 ]; then
        LAB_ROUTER=$LAB_ID-router2 LAB_ROUTER_TAG=2
    else
        LAB_ROUTER=$LAB_ID-router LAB_ROUTER_TAG=
    fi
}

# lab_move: this host leaves the first router for the second, as a laptop that joins another
# network: the default routes go to the second router first; the link to the first goes down
# afterwards (lab_leave_first), once the test looked at what the first router still holds.
lab_move() {
    ip route replace default via 192.168.78.1 dev lan1
    ip -6 route replace default via 2001:db8:78::1 dev lan1
}
lab_leave_first() { ip link set lan0 down; }

# lab_second_lan <namespace> <address>: another LAN host on the router's bridge.
lab_second_lan() {
    lab_add_namespace "$1"
    ip link add lan0 netns "$1" type veth peer name r-lan2 netns "$LAB_ROUTER"
    lab_in_router ip link set r-lan2 master br0
    lab_in_router ip link set r-lan2 up
    ip netns exec "$1" ip addr add "$2/24" dev lan0
    ip netns exec "$1" ip link set lan0 up
    ip netns exec "$1" ip route add default via 192.168.77.1
}

# lab_router <upnp|natpmp|pcp|all> [deny <address>]: miniupnpd speaking only the named
# protocol (NAT-PMP and PCP share a port: the router drops the other's version byte), after
# stund in the WAN tells it that its outside address is reachable.
lab_router() {
    local speaks=$1 upnp=no natpmp=yes
    shift
    case $speaks in
    upnp) # miniupnpd answers PCP over IPv6 even with NAT-PMP off; a router without either
        # says so with a port unreachable, so UPnP is asked at once
        upnp=yes natpmp=no
        lab_in_router nft add rule inet lab input udp dport 5351 reject
        ;;
    natpmp) lab_in_router nft add rule inet lab input udp dport 5351 @th,64,8 2 drop ;; # PCP is version 2
    pcp) lab_in_router nft add rule inet lab input udp dport 5351 @th,64,8 0 drop ;;    # NAT-PMP is version 0
    all) upnp=yes ;;
    esac
    # One STUN server for every router.
    [ -n "$LAB_ROUTER_TAG" ] || e2e_spawn stund ip netns exec "$LAB_WAN" "$LAB_STUND" -h "$LAB_WAN_HOST" -a "$LAB_WAN_NET.51"
    local dir=$E2E_TMP/router$LAB_ROUTER_TAG
    mkdir -p "$dir"
    {
        echo "ext_ifname=r-wan"
        echo "ext_ifname6=r-wan"
        echo "listening_ip=br0"
        echo "enable_upnp=$upnp"
        echo "enable_natpmp=$natpmp"
        echo "ext_perform_stun=yes"
        echo "ext_stun_host=$LAB_WAN_HOST"
        echo "secure_mode=yes"
        echo "system_uptime=no"
        echo "min_lifetime=120"
        echo "upnp_table_name=lab"
        echo "upnp_nat_table_name=lab"
        echo "upnp_forward_chain=miniupnpd"
        echo "upnp_nat_chain=prerouting_miniupnpd"
        echo "upnp_nat_postrouting_chain=postrouting_miniupnpd"
        echo "uuid=3b1a35b0-7f3e-4d6c-9a51-11311311311${LAB_ROUTER_TAG:-3}"
        [ "${1:-}" != deny ] || echo "deny 0-65535 $2/32 0-65535"
        echo "allow 1-65535 192.168.0.0/16 1-65535"
        echo "deny 0-65535 0.0.0.0/0 0-65535"
    } >"$dir/miniupnpd.conf"
    e2e_spawn "miniupnpd$LAB_ROUTER_TAG" ip netns exec "$LAB_ROUTER" "$LAB_MINIUPNPD" -d -f "$dir/miniupnpd.conf" \
        -P "$dir/miniupnpd.pid"
    e2e_wait 10 "miniupnpd to listen" lab_router_listening "$speaks"
}

lab_router_listening() {
    case $1 in
    upnp) lab_in_router ss -Hltn | grep -q . ;;
    *) lab_in_router ss -Hlun 'sport = :5351' | grep -q . ;;
    esac
}

# lab_mappings: the router's rules for port 113 (port forwards and IPv6 pinholes), one a line.
lab_mappings() {
    lab_in_router nft list table inet lab | grep 'dport 113 ' || true
}

# lab_ngircd: an IRC server in the WAN that asks the ident service of every client.
lab_ngircd() {
    local conf
    conf=$(e2e_ngircd_conf "$LAB_WAN_HOST,2001:db8:113::50${LAB_NGIRCD_MORE:+,$LAB_NGIRCD_MORE}")
    e2e_spawn ngircd ip netns exec "$LAB_WAN" "$LAB_NGIRCD" --nodaemon --config "$conf"
    e2e_wait 10 "ngircd to listen" lab_in_wan ss -Hltn 'sport = :6667'
}

# lab_irc_user <address>: registers with the WAN's IRC server from this LAN host as a client
# that claims to be "someone"; prints the user name the server gives it in WHOIS.
lab_irc_user() {
    # A new nick each time, though each call runs in a subshell of its caller.
    echo x >>"$E2E_TMP/nicks"
    e2e_irc_user "tester$(wc -l <"$E2E_TMP/nicks")" "$1"
}

# lab_ident_server <RouterPort 0|1> <Active 0|1> [<log name>]: the built ident server in this
# LAN host with its own settings, on the test's desktop; its pid in LAB_SERVER.
lab_ident_server() {
    rm -rf "$E2E_TMP/app"
    e2e_ident_server_app "$IDENT_SERVER" "$2"
    printf 'RouterPort=%s\r\n' "$1" >>"$app/ident-server.INI"
    LAB_STARTED=$(date +%s%N)
    e2e_spawn "${3:-ident-server}" env HOME="$app" "$app/ident-server"
    LAB_SERVER=$E2E_LAST_PID
    LAB_SERVER_LOG=$E2E_TMP/${3:-ident-server}.log
    [ "$2" = 0 ] || e2e_wait 15 "ident-server to listen on port 113" e2e_listening 113
}

# lab_router_said <text>: waits until the server's log has the router's line; notes how long
# after the start it came.
lab_router_said() {
    e2e_wait 20 "the router's status \"$1\"" grep -qF "ident-server: $1" "$LAB_SERVER_LOG"
    e2e_note "\"$1\" after $((($(date +%s%N) - LAB_STARTED) / 1000000)) ms"
}
